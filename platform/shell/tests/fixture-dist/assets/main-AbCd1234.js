import { x } from "./chunk-EfGh5678.js"; console.log(x);
