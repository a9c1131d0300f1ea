/**
 * Guarded local storage: storage that is disabled, full or missing never
 * breaks the page. A read that fails counts as absent; a failed write is ignored.
 */

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** Writes the value; false when the write failed. */
export function writeStorage(key: string, value: string): boolean {
  try {
    window.localStorage.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}
