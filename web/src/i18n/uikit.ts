// Texts of the shared interface pieces.
import { defineCatalog, type KeyOf, type TranslatorOf } from "./catalog";

export const uikitCatalog = defineCatalog("uikit", {
  actionMenu: {
    rephrase: "Rephrase",
    describe: "Describe",
    translate: "Translate",
    moveToCollection: "Move to collection",
    delete: "Delete",
    extractText: "Extract text",
    save: "Save",
    edit: "Edit",
    copy: "Copy",
    searchLanguage: "Search language",
  },
  appTitleBar: {
    add: "Add",
    newItem: "New item",
    focusedEditor: "Focused editor",
    screenshot: "Screenshot",
    settings: "Settings",
    menu: "Menu",
    appSettings: "App settings",
    enterprise: "Enterprise",
    enterpriseAccount: "Enterprise account: {name}",
    addMenu: "Add menu",
  },
  clipboardItem: {
    copiedFrom: "Copied from {name}",
    copiedFromWebsite: "Copied from website {name}",
    type: "Type: {type}",
    types: {
      text: "Text",
      code: "Code",
      image: "Image",
      link: "Link",
      files: "Files",
      richContent: "Rich content",
      unknown: "Unknown",
    },
  },
  clipboardItemPreview: {
    fileMore: "+{count} more",
    fileSummary: "{count} {count, plural, one {file} other {files}} · {size}",
  },
  deleteItemsDialog: {
    message: "Are you sure you want to delete {count} {count, plural, one {item} other {items}}? This action cannot be undone.",
  },
  emptyHistory: {
    noMatchesTitle: "No matches title",
    noCopiesTitle: "No items yet",
    noCopiesMessage: "Copy anything or take a screenshot. It shows up here.",
  },
  filters: {
    button: "Filters",
    buttonActive: "Filters, {count} active",
    barLabel: "Bar label",
    chipListLabel: "Chip list label",
    clear: "Clear",
    clearAll: "Clear all",
    removeFilter: "Remove {filter} filter",
    hiddenCount: "{count, plural, one {# more filter hidden} other {# more filters hidden}}",
    hiddenCountShort: "+{count}",
    separator: "Separator",
    menu: {
      title: "Filter by",
      tags: "Tags",
      dateRange: "Date range",
      sourceApp: "Source app",
      type: "Type",
      collection: "Collection",
      any: "Any",
    },
    picker: {
      search: "Search",
      searchApps: "Search apps",
      back: "Back",
      sourceAppTitle: "Source app title",
      tagsTitle: "Tags title",
      typeTitle: "Type title",
      dateRangeTitle: "Date range title",
      presetsLabel: "Presets label",
      oneHour: "One hour",
      today: "Today",
      sevenDays: "Seven days",
      thirtyDays: "Thirty days",
      from: "From",
      to: "To",
      now: "Now",
      default: "Default",
      useTimeline: "Use timeline",
      apply: "Apply",
      loading: "Loading",
      noMatches: "No matches",
      unavailable: "Counts unavailable",
    },
    empty: {
      clearAll: "Clear All Filters",
      title: "{count, plural, one {No items match # filter} other {No items match # filters}}",
      description: "Description",
      remove: "Remove {filter}",
    },
    newItems: "{count, plural, one {# new item} other {# new items}}",
    newItemsAction: "Clear filters to see new items",
    newItemsLabel: "{count, plural, one {# new item} other {# new items}}. Clear filters to see them.",
  },
  historySearch: {
    placeholder: "Search items...",
    label: "Label",
    clear: "Clear",
  },
  itemCount: "{count, number}{capped, select, true {+} other {}}",
  itemCountOfTotal: "{count, number} / {total, number}",
  itemCountLabel: "{count, number} of {total, number} items match",
  itemCountLoading: "Item count loading",
  itemCountUnavailable: "Item count unavailable",
  multiselect: {
    chat: "Chat",
    delete: "Delete",
    selectAll: "Select all items",
  },
  nativePreview: {
    sceneElementText: ": {text}",
  },
  pageResetDialog: {
    title: "Title",
  },
  pageSignIn: {
    logoLabel: "Logo label",
    wordmark: "Wordmark",
  },
  windowManagerOffer: {
    managers: {
      aerospace: "AeroSpace",
      yabai: "yabai",
      i3: "i3",
      sway: "sway",
      hyprland: "Hyprland",
      glazewm: "GlazeWM",
      komorebi: "komorebi",
    },
    actions: {
      setupFor: "Set up for {manager}",
      back: "Back",
      copy: "Copy",
      showGuide: "Show me how",
    },
    guide: {
      title: "Set up {manager} yourself.",
      body: "Follow these steps, then confirm when you have finished. Tandrill will not change your settings for you.",
      file: "Add these lines to {path}.",
      entry: "Add this line inside the existing list in {path}, before its closing bracket.",
      entryFirst: "Add this line as the first item inside the existing list in {path}.",
      command: "Run this command.",
      configFile: "your window manager config file",
      placeholder: "Replace the placeholder with the value from the command's output.",
      copied: "Copied",
      copyFailed: "Couldn't copy. Select the text and copy it yourself.",
      codeLabel: "Instructions for step {step}",
      copyLabel: "Copy step {step}",
      done: "I've done this",
    },
    manual: {
      choose: {
        title: "Set up your window manager yourself",
        body: "Tandrill leaves window-manager configuration in your hands. Choose yours to see the manual steps.",
        unavailable: "Tandrill couldn't write the steps for this window manager from its app details. Restart Tandrill and try again.",
      },
      guide: {
        limits: {
          i3: "Run xprop and click Tandrill to read its actual WM_CLASS. Replace the placeholder with that value, escaping regex characters such as dots. Add the rule to your i3 config, then reload.",
          sway: "Find Tandrill's app_id in the tree output. Replace the placeholder with that value, escaping regex characters such as dots. Add the rule to your sway config, then reload. The bindsym line opens Tandrill with a key; change the keys if you already use them.",
          hyprland:
            "These are alternatives, not consecutive edits: use only the rule syntax your installed Hyprland version supports (class:, match:class, or Lua). Read Tandrill's actual class from hyprctl clients, escape regex characters, and add the matching rule to your config before reloading. The bind lines open Tandrill with a key: use the Lua one only in a Lua config, and change the keys if you already use them.",
          glazewm:
            "Use the first YAML example for GlazeWM v3 or the second for v2, not both. Add the entry to the existing window_rules list instead of creating a duplicate key. Read Tandrill's process name from the query output. Floating does not make the window visible on every workspace.",
          komorebi:
            "Find Tandrill's executable image name in tasklist, then add the entry to the floating_applications array in your komorebi JSON config. Keep the JSON valid and reload your configuration through komorebi. This guide does not enable visibility on every workspace.",
          yabai:
            "This rule stops yabai from tiling Tandrill. It doesn't show Tandrill on every space: that needs yabai's sticky option, which requires System Integrity Protection to be partly disabled.",
          aerospace:
            "Use only one of the two snippets, not both: add the block when your config has no on-window-detected key or already uses [[on-window-detected]] blocks, and add the single entry as the first item when it uses an on-window-detected = [ ... ] list. AeroSpace reads ~/.aerospace.toml and the config in the XDG config directory, usually ~/.config/aerospace/aerospace.toml, and reports the ambiguity if both exist, so put the rule in the file it reads. Put the rule before your other callbacks because AeroSpace stops at the first matching callback; if a Tandrill callback already exists, merge layout floating into it when you need its other commands. Fix any error that reload-config prints, because the old config stays active. The rule applies only to windows opened after a successful reload, so quit and reopen Tandrill. The last command lists every window with its layout, so a listed Tandrill window that does not say floating means the rule did not run, and a rejected format means your version is older, in which case run aerospace list-windows --all. If no Tandrill line appears while the panel is visible, AeroSpace is not managing it (it can treat the panel as an unmanaged popup), so the rule has no effect there and the panel is already outside tiling. Floating never makes a managed window follow you across AeroSpace workspaces.",
        },
      },
      settings: {
        body: "Set up Tandrill for your window manager.",
      },
    },
    settings: {
      titleGeneric: "Window manager",
    },
  },
  credentialStore: {
    notRemembered: "Your sign-in will not be remembered after Tandrill closes.",
    readFailed: "Couldn't read your sign-in in the credential store: {message}",
    saveFailed: "Couldn't save your sign-in in the credential store: {message}",
    removeFailed: "Couldn't remove your sign-in in the credential store: {message}",
  },
});

export type UikitKey = KeyOf<typeof uikitCatalog>;
export type UikitTranslate = TranslatorOf<typeof uikitCatalog>;
