export const x = "ü ✓ chunk";
