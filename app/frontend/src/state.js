// The page's only state. It lives in memory: nothing is stored when the window closes.
export function initialState() {
  return {
    phase: 'idle',
    inputPath: null,
    preview: null,
    proof: null,
    // The preview's first checksum: the export must find the same file.
    previewDigest: null,
    exportDir: null,
    // The finished export's answer: what the done screen may say it wrote, and of the original.
    exportAnswer: null,
    // The index page that export wrote, which the done screen opens.
    notebook: null,
    errorMessage: null,
    // The error screen of a run that failed or was refused (outcome.js).
    failure: null,
    dropMessage: null,
  };
}

export const state = initialState();

export function resetState() {
  Object.assign(state, initialState());
}
