// Stand-in start page until the real front end is built: shows that the bridge answers.
const line = document.getElementById('bridge');
const bridge = window.__PAGEFOLD_BRIDGE__;
if (!bridge) {
  line.textContent = 'No desktop bridge on this page.';
} else {
  Promise.all([bridge.invoke('plugin:app|name'), bridge.invoke('plugin:app|version')]).then(
    ([name, version]) => {
      line.textContent = `The desktop bridge answers: ${name} ${version}.`;
    },
    (error) => {
      line.textContent = `The desktop bridge refused: ${error}`;
    },
  );
}
