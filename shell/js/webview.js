// The current web view: its events, above all files dragged over and dropped on the window.
// A drag-and-drop handler gets { event, id, payload } with payload.type "enter" (with
// paths), "over", "drop" (with paths) or "leave"; positions are physical pixels.

import { invoke, transformCallback, unregisterCallback } from './core.js';

export const DRAG_EVENTS = Object.freeze({
  enter: 'sill://drag-enter',
  over: 'sill://drag-over',
  drop: 'sill://drag-drop',
  leave: 'sill://drag-leave',
});

// Subscribes to an event sent to this web view; resolves with a function that ends it.
export async function listen(event, handler) {
  const callback = transformCallback(handler);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', { event, target: { kind: 'Webview' }, handler: callback });
  } catch (error) {
    unregisterCallback(callback);
    throw error;
  }
  return async () => {
    unregisterCallback(callback);
    await invoke('plugin:event|unlisten', { event, eventId });
  };
}

function dragHandler(type, handler) {
  return (event) => {
    const payload = event.payload && typeof event.payload === 'object' ? event.payload : {};
    handler({ ...event, payload: { type, ...payload } });
  };
}

export function getCurrentWebview() {
  return {
    listen,
    async onDragDropEvent(handler) {
      const stops = await Promise.all(
        Object.entries(DRAG_EVENTS).map(([type, event]) => listen(event, dragHandler(type, handler))),
      );
      return () => Promise.all(stops.map((stop) => stop()));
    },
    size: () => invoke('plugin:webview|webview_size'),
    position: () => invoke('plugin:webview|webview_position'),
  };
}
