// The texts of the settings window, first-run setup and the window-manager
// guide, walked through the translators: every key these screens show has a
// text, and each text that the screens quote reads exactly so.
import { describe, expect, it } from "vitest";
import type { Translate } from "./catalog";
import { desktopCatalog } from "./desktop";
import { historyCatalog } from "./history";
import { uikitCatalog } from "./uikit";
import { settingsCatalog } from "../settings/shortcut";

/** A key and its text where the screens quote it, or null for a text of our own. */
type Row = [key: string, quoted: string | null];

// "settings": the 61 keys its screens show.
const SETTINGS: Row[] = [
  ["settings.sections.appearance", "Appearance"],
  ["settings.sections.capture", "Clipboard"],
  ["settings.sections.saving", "AI"],
  ["settings.sections.shortcut", "Shortcut"],
  ["settings.sections.privacy", "Privacy"],
  ["settings.sections.account", "Account"],
  ["settings.sections.system", "System"],
  ["settings.sections.about", null],
  ["settings.tabs.label", "Settings categories"],
  ["settings.tabs.general", "General"],
  ["settings.tabs.enterprise", "Enterprise"],
  ["settings.search", "Search settings"],
  ["settings.clearSearch", "Clear settings search"],
  ["settings.searchNoResults", "No settings found."],
  ["settings.title", "Settings"],
  ["settings.theme", "Theme"],
  ["settings.autoTagging", "Tag items with AI"],
  ["settings.autoTaggingDescription", "Sends new copies to Tandrill AI. Nothing is stored."],
  ["settings.linkPreviews", "Show link previews"],
  ["settings.linkPreviewsDescription", "Gets link images through Tandrill. Nothing is stored."],
  ["settings.launchOnStartup", "Open at login"],
  ["settings.autoPaste", "Auto paste"],
  ["settings.autoPasteDescription", "Paste into your last app when you pick an item."],
  ["settings.sourceAttribution", "Record the source app"],
  ["settings.clipboardIntegration", "Save copied items"],
  ["settings.clipboardControl", "Keep what you copy in Tandrill."],
  ["settings.sourceDependsOnClipboard", "Turn on Save copied items first."],
  ["settings.clipboardUnavailable", "System clipboard access is unavailable on this device."],
  ["settings.sourceAttributionDescription", "Show which app each item came from. On macOS, this is an estimate."],
  ["settings.autoUpdate", "Auto update"],
  ["settings.autoUpdateDescription", "Install signed updates when you restart."],
  ["settings.globalShortcut", "Global shortcut"],
  ["settings.unavailable", "Unavailable"],
  ["settings.clipboardCopy", "Clipboard copy"],
  ["settings.clipboardCapture", "Clipboard capture"],
  ["settings.systemAccess.pasteConsent", "Off until you allow it. When you turn this on, your desktop asks whether Tandrill may control the keyboard. Tandrill uses that only to press the paste keys when you select an item."],
  ["settings.notice", null],
  ["settings.version", null],
  ["settings.createdBy", null],
  ["settings.author", null],
  ["settings.visitWebsite", null],
  ["settings.separator", null],
  ["settings.year", null],
  ["settings.resetAppSettings", "Reset Tandrill"],
  ["settings.goBack", "Go back"],
  ["settings.privacy.analytics", "Share account-linked usage analytics"],
  ["settings.privacy.errorReporting", "Share crash and error reports"],
  ["autoStartToggle.error", "Couldn’t change Open at login"],
  ["autoPasteToggle.error", "Couldn't change auto paste"],
  ["themeToggle.dark", "Dark"],
  ["themeToggle.system", "System"],
  ["themeToggle.light", "Light"],
  ["shortcutSettingsEntry.apply", "Apply"],
  ["shortcutSettingsEntry.input", "Set Tandrill Shortcut"],
  ["shortcutSettingsEntry.assigned", "Set by your desktop: {keys}"],
  ["shortcutSettingsEntry.error", "Couldn't set this shortcut. Try a different key combination."],
  ["shortcut.keys.space", "␣ Space"],
  ["shortcut.keys.super", "⌘ Cmd"],
  ["shortcut.keys.shift", "⇧ Shift"],
  ["shortcut.keys.control", "⌃ Ctrl"],
  ["shortcut.keys.alt", "⌥ Alt"],
];

// "desktop": uninstall (3) and onboarding (66).
const DESKTOP: Row[] = [
  ["uninstall.title", "Uninstall"],
  ["uninstall.body", "Erase Tandrill and its data from this computer. Items synced to your account stay there."],
  ["uninstall.action", "Erase data and uninstall…"],
  ["onboarding.progress", "Step {step} of {total}"],
  ["onboarding.complete", "Setup complete"],
  ["onboarding.skip", "Skip for now"],
  ["onboarding.continue", "Continue"],
  ["onboarding.back", "Go back"],
  ["onboarding.ready", "Ready"],
  ["onboarding.privacy", "Privacy Policy"],
  ["onboarding.welcome.title", "Welcome to Tandrill"],
  ["onboarding.welcome.body", "Find what you copied, even after you copy something else."],
  ["onboarding.welcome.signIn", "Sign in with browser"],
  ["onboarding.welcome.local", "Continue without an account"],
  ["onboarding.welcome.notice", "Tandrill keeps what you copy on this device, except what password managers mark private."],
  ["onboarding.welcome.waitingTitle", "Check your browser"],
  ["onboarding.welcome.waitingBody", "Sign in there to continue. We’ll pick up where you left off."],
  ["onboarding.welcome.reopen", "Reopen browser"],
  ["onboarding.welcome.failed", "Your browser didn’t open. Try again."],
  ["onboarding.shortcut.chooseTitle", "Choose a shortcut"],
  ["onboarding.shortcut.chooseBody", "Open Tandrill from any app."],
  ["onboarding.shortcut.recordedTitle", "Make it yours"],
  ["onboarding.shortcut.recordedBody", "Continue to set this shortcut."],
  ["onboarding.shortcut.testTitle", "Give it a try"],
  ["onboarding.shortcut.testBody", "Press these keys together."],
  ["onboarding.shortcut.worksTitle", "It works!"],
  ["onboarding.shortcut.worksBody", "Your shortcut opens Tandrill."],
  ["onboarding.shortcut.record", "Record shortcut"],
  ["onboarding.shortcut.listening", "Press a shortcut…"],
  ["onboarding.shortcut.hint", "Use Ctrl, Alt or Super with a key."],
  ["onboarding.shortcut.again", "Record again"],
  ["onboarding.shortcut.waiting", "Waiting for your shortcut…"],
  ["onboarding.shortcut.works", "Shortcut ready"],
  ["onboarding.shortcut.failed", "Couldn’t set this shortcut. Try a different key combination."],
  ["onboarding.shortcut.label", null],
  ["onboarding.shortcut.none", "None"],
  ["onboarding.shortcut.recorderHint", "Press to record a key combination with Ctrl, Alt or Super."],
  ["onboarding.system.title", "Set up your desktop"],
  ["onboarding.system.body", "Choose what to turn on."],
  ["onboarding.system.turnOn", "Turn on"],
  ["onboarding.system.readyLabel", "{name}: Ready"],
  ["onboarding.system.actionLabel", "{name}: Turn on"],
  ["onboarding.system.loginName", "Open at login"],
  ["onboarding.system.loginBody", "Start when you log in."],
  ["onboarding.system.pasteName", "Auto paste"],
  ["onboarding.system.pasteBody", "Paste into your last app."],
  ["onboarding.system.footer", "You can change these in Settings."],
  ["onboarding.ai.title", "Turn on AI"],
  ["onboarding.ai.onTitle", "AI is on"],
  ["onboarding.ai.body", "Let Tandrill handle the busywork."],
  ["onboarding.ai.rephrase", "Rephrase"],
  ["onboarding.ai.translate", "Translate"],
  ["onboarding.ai.ocr", "Extract text"],
  ["onboarding.ai.describe", "Describe image"],
  ["onboarding.ai.disclosure", null],
  ["onboarding.ai.allow", "Allow AI features"],
  ["onboarding.ai.on", "AI features are on."],
  ["onboarding.ai.loading", "Checking AI…"],
  ["onboarding.ai.error", "Couldn’t turn on AI. Try again or skip for now."],
  ["onboarding.ai.loadError", "Couldn’t reach Tandrill. Check your connection, then retry."],
  ["onboarding.ai.retry", "Retry"],
  ["onboarding.collections.title", "Make a collection"],
  ["onboarding.collections.readyTitle", "{name} is ready"],
  ["onboarding.collections.body", "Keep related clips together."],
  ["onboarding.done.title", "You’re all set!"],
  ["onboarding.done.body", "Tandrill steps aside now and keeps saving what you copy."],
  ["onboarding.done.recall", "Bring it back anytime with"],
  ["onboarding.done.recallTray", "Bring it back anytime from the Tandrill icon in the system tray or your app list."],
  ["onboarding.done.action", "Done"],
];

// "uikit": the guide's group and the settings card's two texts.
const WINDOW_MANAGER_OFFER: Row[] = [
  ["windowManagerOffer.managers.aerospace", "AeroSpace"],
  ["windowManagerOffer.managers.yabai", "yabai"],
  ["windowManagerOffer.managers.i3", "i3"],
  ["windowManagerOffer.managers.sway", "sway"],
  ["windowManagerOffer.managers.hyprland", "Hyprland"],
  ["windowManagerOffer.managers.glazewm", "GlazeWM"],
  ["windowManagerOffer.managers.komorebi", "komorebi"],
  ["windowManagerOffer.actions.setupFor", "Set up for {manager}"],
  ["windowManagerOffer.actions.back", "Back"],
  ["windowManagerOffer.actions.copy", "Copy"],
  ["windowManagerOffer.actions.showGuide", "Show me how"],
  ["windowManagerOffer.guide.title", "Set up {manager} yourself."],
  ["windowManagerOffer.guide.body", "Follow these steps, then confirm when you have finished. Tandrill will not change your settings for you."],
  ["windowManagerOffer.guide.file", "Add these lines to {path}."],
  ["windowManagerOffer.guide.entry", "Add this line inside the existing list in {path}, before its closing bracket."],
  ["windowManagerOffer.guide.entryFirst", "Add this line as the first item inside the existing list in {path}."],
  ["windowManagerOffer.guide.command", "Run this command."],
  ["windowManagerOffer.guide.configFile", "your window manager config file"],
  ["windowManagerOffer.guide.placeholder", "Replace the placeholder with the value from the command's output."],
  ["windowManagerOffer.guide.copied", "Copied"],
  ["windowManagerOffer.guide.copyFailed", "Couldn't copy. Select the text and copy it yourself."],
  ["windowManagerOffer.guide.codeLabel", "Instructions for step {step}"],
  ["windowManagerOffer.guide.copyLabel", "Copy step {step}"],
  ["windowManagerOffer.guide.done", "I've done this"],
  ["windowManagerOffer.manual.choose.title", "Set up your window manager yourself"],
  ["windowManagerOffer.manual.choose.body", "Tandrill leaves window-manager configuration in your hands. Choose yours to see the manual steps."],
  ["windowManagerOffer.manual.choose.unavailable", "Tandrill couldn't write the steps for this window manager from its app details. Restart Tandrill and try again."],
  ["windowManagerOffer.manual.settings.body", "Set up Tandrill for your window manager."],
  ["windowManagerOffer.settings.titleGeneric", "Window manager"],
  ["windowManagerOffer.manual.guide.limits.aerospace", "Use only one of the two snippets, not both: add the block when your config has no on-window-detected key or already uses [[on-window-detected]] blocks, and add the single entry as the first item when it uses an on-window-detected = [ ... ] list. AeroSpace reads ~/.aerospace.toml and the config in the XDG config directory, usually ~/.config/aerospace/aerospace.toml, and reports the ambiguity if both exist, so put the rule in the file it reads. Put the rule before your other callbacks because AeroSpace stops at the first matching callback; if a Tandrill callback already exists, merge layout floating into it when you need its other commands. Fix any error that reload-config prints, because the old config stays active. The rule applies only to windows opened after a successful reload, so quit and reopen Tandrill. The last command lists every window with its layout, so a listed Tandrill window that does not say floating means the rule did not run, and a rejected format means your version is older, in which case run aerospace list-windows --all. If no Tandrill line appears while the panel is visible, AeroSpace is not managing it (it can treat the panel as an unmanaged popup), so the rule has no effect there and the panel is already outside tiling. Floating never makes a managed window follow you across AeroSpace workspaces."],
  ["windowManagerOffer.manual.guide.limits.yabai", "This rule stops yabai from tiling Tandrill. It doesn't show Tandrill on every space: that needs yabai's sticky option, which requires System Integrity Protection to be partly disabled."],
  ["windowManagerOffer.manual.guide.limits.i3", "Run xprop and click Tandrill to read its actual WM_CLASS. Replace the placeholder with that value, escaping regex characters such as dots. Add the rule to your i3 config, then reload."],
  ["windowManagerOffer.manual.guide.limits.sway", "Find Tandrill's app_id in the tree output. Replace the placeholder with that value, escaping regex characters such as dots. Add the rule to your sway config, then reload. The bindsym line opens Tandrill with a key; change the keys if you already use them."],
  ["windowManagerOffer.manual.guide.limits.hyprland", "These are alternatives, not consecutive edits: use only the rule syntax your installed Hyprland version supports (class:, match:class, or Lua). Read Tandrill's actual class from hyprctl clients, escape regex characters, and add the matching rule to your config before reloading. The bind lines open Tandrill with a key: use the Lua one only in a Lua config, and change the keys if you already use them."],
  ["windowManagerOffer.manual.guide.limits.glazewm", "Use the first YAML example for GlazeWM v3 or the second for v2, not both. Add the entry to the existing window_rules list instead of creating a duplicate key. Read Tandrill's process name from the query output. Floating does not make the window visible on every workspace."],
  ["windowManagerOffer.manual.guide.limits.komorebi", "Find Tandrill's executable image name in tasklist, then add the entry to the floating_applications array in your komorebi JSON config. Keep the JSON valid and reload your configuration through komorebi. This guide does not enable visibility on every workspace."],
];

// "history": the AI consent card and the setup presets.
const HISTORY_GROUPS: Row[] = [
  ["aiConsent.label", "AI features"],
  ["aiConsent.required", "AI tools for your items."],
  ["aiConsent.allow", "Review and allow"],
  ["aiConsent.revoke", "Turn off"],
  ["collectionsSetup.title", "Make a collection"],
  ["collectionsSetup.description", "Keep related clips together."],
  ["collectionsSetup.work", "Work"],
  ["collectionsSetup.ideas", "Ideas"],
  ["collectionsSetup.references", "References"],
  ["collectionsSetup.savedHeading", null],
  ["collectionsSetup.created", "Collection created: {name}"],
  ["collectionsSetup.removed", "Collection removed: {name}"],
  ["collectionsSetup.error", "Could not add the collection. Try again."],
  ["collectionsSetup.skip", "Skip for now"],
  ["collectionsSetup.continue", "Continue"],
];

// Placeholders get their own names as values, so a formatted text can be
// compared with the quoted one: "Step {step} of {total}" reads "Step <step> of <total>".
const PLACEHOLDER = /\{(\w+)\}/g;
const filled = (text: string) => text.replace(PLACEHOLDER, "<$1>");
const valuesOf = (text: string) => Object.fromEntries([...text.matchAll(PLACEHOLDER)].map((m) => [m[1]!, `<${m[1]}>`]));
// Values for the texts of our own, whose placeholders the table does not show.
const SAMPLE = { version: "1.2.3", message: "M", fallback: "F", keys: "K", name: "N", step: 2, total: 5, provider: "P", manager: "X", path: "Y" };

describe.each([
  ["settings", settingsCatalog.translator() as Translate, SETTINGS, 61],
  ["desktop", desktopCatalog.translator() as Translate, DESKTOP, 69],
  ["uikit", uikitCatalog.translator() as Translate, WINDOW_MANAGER_OFFER, 36],
  ["history", historyCatalog.translator() as Translate, HISTORY_GROUPS, 15],
] as const)("catalog %s", (_namespace, t, rows, count) => {
  it("lists each key once", () => {
    expect(rows).toHaveLength(count);
    expect(new Set(rows.map(([key]) => key)).size).toBe(count);
  });

  it.each(rows)("%s", (key, quoted) => {
    if (quoted === null) {
      expect(t(key, SAMPLE)).not.toBe(key);
      expect(t(key, SAMPLE)).not.toBe("");
    } else {
      expect(t(key, valuesOf(quoted))).toBe(filled(quoted));
    }
  });
});

describe("messages with arguments", () => {
  const settings = settingsCatalog.translator();
  const desktop = desktopCatalog.translator();
  it.each([
    [desktop("onboarding.progress", { step: 2, total: 5 }), "Step 2 of 5"],
    [desktop("onboarding.system.readyLabel", { name: desktop("onboarding.system.pasteName") }), "Auto paste: Ready"],
    [settings("shortcutSettingsEntry.assigned", { keys: "Ctrl+Shift+V" }), "Set by your desktop: Ctrl+Shift+V"],
    [settings("settings.version", { version: "0.0.54" }), "Version 0.0.54"],
    [uikitCatalog.translator()("windowManagerOffer.guide.copyLabel", { step: 2 }), "Copy step 2"],
  ])("%s", (got, want) => {
    expect(got).toBe(want);
  });
});
