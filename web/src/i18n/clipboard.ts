// Texts of clipboard previews and copy notices.
import { defineCatalog, type KeyOf, type TranslatorOf } from "./catalog";

export const clipboardCatalog = defineCatalog("clipboard", {
  files: {
    list: "Files",
    thumbnailAlt: "Preview of {name}",
  },
  preview: {
    clipboardImageAlt: "Item preview",
    screenshotAlt: "screenshot",
    unavailable: "Native content preserved; preview unavailable",
    fileDetailsUnavailable: "File details are unavailable for this item",
    someFormatsUnavailable: "Some formats unavailable",
    originalFormatsPreserved: "Original formats preserved",
    ocr: "OCR",
    description: "Description",
  },
  nativeFormats: {
    figmaSource: "Source: Figma clipboard content",
    wordSource: "Source: Microsoft Word selection",
    excelSource: "Source: Microsoft Excel selection",
    sceneTitle: "Structured preview — not a pixel-exact rendering",
    htmlImageUnavailable: "Image preview unavailable",
  },
  capture: {
    saveFailed: "Couldn't save this item",
  },
  errors: {
    uploadsUnavailable: "Asset uploads are not available on this host",
  },
  copyNotice: {
    copiedToClipboard: "Copied to clipboard",
    copiedKept: "Copied {names}.",
    copiedToClipboardPeriod: "Copied to clipboard.",
    desktopOnly: "{names} can only be copied in the desktop app.",
    notCopied: "{names} could not be copied.",
    joinAnd: "{head} and {last}",
    formats: {
      text: "text",
      html: "HTML",
      image: "image",
      figma: "Figma data",
      word: "Word data",
      excel: "Excel data",
      excalidraw: "Excalidraw data",
      other: "other app data",
    },
  },
});

export type ClipboardKey = KeyOf<typeof clipboardCatalog>;
export type ClipboardTranslate = TranslatorOf<typeof clipboardCatalog>;
