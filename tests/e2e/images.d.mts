export function png(width: number, height: number, shade?: number): Buffer;
