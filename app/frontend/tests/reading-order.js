// Every block of text in the page's main area whose characters are drawn out of reading
// order (left to right on a line, lines from the top), each with what stands out of place.
// The app's own characters count one by one; an isolated name (a <bdi>) counts as one
// piece, from its first line to its last. Runs inside the page (Chromium's evaluate,
// WebDriver's script), so it uses nothing from outside its own body.
export function blocksOutOfOrder() {
  const BLOCKS = 'p, td, li, h2, h3, div, dd, dt';
  const visible = (rects) => [...rects].filter((rect) => rect.width > 0 && rect.height > 0);
  const faults = [];
  for (const block of document.querySelectorAll('main :is(p, td, li, h2, h3, .chosen, .done-banner, dd, dt)')) {
    const pieces = [];
    const walk = (node) => {
      for (const child of node.childNodes) {
        if (child.nodeType === Node.TEXT_NODE) {
          let at = 0;
          for (const ch of child.data) {
            if (/\S/u.test(ch)) {
              const range = document.createRange();
              range.setStart(child, at);
              range.setEnd(child, at + ch.length);
              const rects = visible(range.getClientRects());
              if (rects.length) pieces.push({ what: ch, first: rects[0], last: rects.at(-1) });
            }
            at += ch.length;
          }
        } else if (child.nodeName === 'BDI') {
          const rects = visible(child.getClientRects());
          if (rects.length) pieces.push({ what: `[${child.textContent}]`, first: rects[0], last: rects.at(-1) });
        } else if (child.nodeType === Node.ELEMENT_NODE && !child.matches(BLOCKS)) {
          walk(child);
        }
      }
    };
    walk(block);
    for (let i = 1; i < pieces.length; i++) {
      const a = pieces[i - 1].last;
      const b = pieces[i].first;
      const sameLine = Math.abs(a.top + a.height / 2 - (b.top + b.height / 2)) < Math.min(a.height, b.height) / 2;
      if (sameLine ? b.left < a.right - 1 : b.top <= a.top) {
        faults.push(`${block.textContent.trim().slice(0, 60)} … “${pieces[i - 1].what}” before “${pieces[i].what}”`);
        break;
      }
    }
  }
  return faults;
}
