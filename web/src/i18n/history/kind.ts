// The "history" catalog's group for the kinds of derived copies.
export const kindMessages = {
  imageDescription: "Image description",
  ocrExtracted: "Text from image",
  rephrased: "Rephrased",
  translatedText: "Translated",
} as const;
