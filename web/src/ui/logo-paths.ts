// The logo drawing, shared by the favicon and the Logo mark component.
export const LOGO_VIEW_BOX = "0 0 256 256";
export const LOGO_BODY = "M128 16c61.9 0 112 50.1 112 112s-50.1 112-112 112S16 189.9 16 128 66.1 16 128 16z";
export const LOGO_FOLD = "M128 40c48.6 0 88 39.4 88 88 0 19.7-6.5 37.9-17.4 52.6L75.4 57.4C90.1 46.5 108.3 40 128 40z";
export const LOGO_EYES = "M92 104a12 12 0 1 1 0 24 12 12 0 0 1 0-24zm72 0a12 12 0 1 1 0 24 12 12 0 0 1 0-24z";
export const LOGO_SMILE = "M84 156c10 17.5 26 28 44 28s34-10.5 44-28l-12-7c-7.8 13.6-19.4 21-32 21s-24.2-7.4-32-21z";
