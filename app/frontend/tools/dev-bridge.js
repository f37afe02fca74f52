export function devBridgePlugin() {
  return { name: 'pagefold-dev-bridge' };
}
