// The overlay page's calls, as the editor makes them: the session at load,
// then present (when the test says so, so that it can look at the hidden
// window first); Escape ends the capture without its pixels, Enter hands a
// choice to the main window.
window.steps = [];
window.addEventListener("load", async () => {
  window.session = await window.call("screenshot_editor_session");
});
window.present = async () => {
  const presented = await window.call("present_screenshot_capture");
  window.steps.push({ present: presented });
  return presented;
};
window.addEventListener("keydown", async (e) => {
  if (e.key === "Escape") {
    window.steps.push({ end: await window.call("end_screenshot_capture", { keepPixels: false }) });
  } else if (e.key === "Enter") {
    const choice = { action: "save", crop: { sx: 1, sy: 2, width: 3, height: 4 }, markup: { b: 1, a: 2 } };
    window.steps.push({ choice: await window.call("screenshot_choice", { choice }) });
  }
});
