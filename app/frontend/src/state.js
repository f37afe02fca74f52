// The page's only state. It lives in memory: nothing is stored when the window closes.
export function initialState() {
  return {
    phase: 'idle',
    inputPath: null,
    preview: null,
    proof: null,
    exportDir: null,
    errorMessage: null,
    dropMessage: null,
  };
}

export const state = initialState();

export function resetState() {
  Object.assign(state, initialState());
}
