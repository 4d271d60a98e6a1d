// A page script as the client's page authors write it: it must compile against the host's
// declarations, and each misuse marked below must be rejected.

function onSelectionChange(): void {
  if (cefSelChangeTimer !== undefined) {
    clearTimeout(cefSelChangeTimer);
  }
  cefSelChangeTimer = setTimeout(() => {
    ipcRenderer.send("selectionChanged", String(document.getSelection()));
    cefSelChangeTimer = undefined;
  }, 200);
}

ipcRenderer.send("ready");
ipcRenderer.on("folderChanged", (folder: string, unread: number) => {
  document.title = `${folder} (${unread})`;
});
ipcRenderer.registerObserver("theme", () => undefined);
ipcRenderer.unregisterObserver("theme");
ipcRenderer.sendMessageToRenderer("folderChanged", "Inbox", 3);
const registered: boolean = ipcRenderer.listeners["folderChanged"] !== undefined;
window.ipcRenderer.send("registered", String(registered));
window.wmSetWheelScroll(3);
document.addEventListener("selectionchange", onSelectionChange);

// @ts-expect-error a number travels as an empty string: pass text
ipcRenderer.send("count", 3);
// @ts-expect-error without a string name nothing is sent
ipcRenderer.send(42);
// @ts-expect-error send gives nothing back
const reply: string = ipcRenderer.send("ping");
// @ts-expect-error the wheel setting is a number of lines
window.wmSetWheelScroll("3");
// @ts-expect-error a listener must be a function
ipcRenderer.on("folderChanged", "handler");
