// What the Wrenmail host adds to every page of the client's HTML views, for page authors.
// Reference this file from a page script (or list it in tsconfig "files").

/** A function kept under an observer key; it gets the values passed to `sendMessageToRenderer`. */
type WrenmailListener = (...args: any[]) => unknown;

interface WrenmailIpcRenderer {
  /**
   * Sends an engine process message named `name` to the client. Every value, the name first,
   * travels as a string; anything else (number, boolean, object, null, undefined) arrives as an
   * empty string at its place. Nothing is sent when the name is not a string. Never throws.
   */
  send(name: string, ...args: string[]): void;
  /** Observer key to listener; a fresh, empty table in every new page and frame. */
  listeners: Record<string, WrenmailListener | undefined>;
  /** Keeps `func` under `observer`, replacing an earlier listener of that key. */
  registerObserver(observer: string, func: WrenmailListener): void;
  /** Removes the listener of `observer`, if there is one. */
  unregisterObserver(observer: string): void;
  /** The same function as `registerObserver`. */
  on(observer: string, func: WrenmailListener): void;
  /**
   * Calls the listener of `observer` with `args`, if one is registered; otherwise does nothing.
   * The listener's result is discarded.
   */
  sendMessageToRenderer(observer: string, ...args: unknown[]): void;
}

/** The bridge to the client: the host defines it before the page's own scripts run. */
declare var ipcRenderer: WrenmailIpcRenderer;

/** Free for page script (the host only declares it): the pending selection-change timer. */
declare var cefSelChangeTimer: ReturnType<typeof setTimeout> | undefined;

interface Window {
  /** Sets the number of text lines one wheel notch scrolls; 0 or less means automatic. */
  wmSetWheelScroll(lines: number): void;
}
