// The frame's search state, shared by the search box and the suggestion list.
export const searchState = $state({ ready: false, query: '', isFocused: false });
