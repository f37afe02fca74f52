// The page's only state. It lives in memory: nothing is stored when the window closes.
export function initialState() {
  return {
    phase: 'idle',
    inputPath: null,
    preview: null,
    proof: null,
    exportDir: null,
    // The finished export's integrity record: what the done screen may say of the original.
    exportCheck: null,
    errorMessage: null,
    // The error screen of an export whose run failed (adapter's exportFailure).
    failure: null,
    dropMessage: null,
  };
}

export const state = initialState();

export function resetState() {
  Object.assign(state, initialState());
}
