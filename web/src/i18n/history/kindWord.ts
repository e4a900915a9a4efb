// The "history" catalog's group for the kinds of derived copies inside sentences.
export const kindWordMessages = {
  imageDescription: "image description",
  ocrExtracted: "extracted text",
  rephrased: "rephrased",
  translatedText: "translated",
} as const;
