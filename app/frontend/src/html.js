// Every text from the manifest, the state, a report or the backend goes through this
// before it becomes markup. The apostrophe is left alone: attributes are always
// written with double quotes.
const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;' };

export function escapeHtml(text) {
  return String(text ?? '').replace(/[&<>"]/g, (ch) => ENTITIES[ch]);
}
