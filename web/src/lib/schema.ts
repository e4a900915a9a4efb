// The one import of the schema validator. The page policy allows no
// 'unsafe-eval', so its code generation is switched off before any use.
import { z } from "zod";

z.config({ jitless: true });

export { z };
