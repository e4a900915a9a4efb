import "./chunk-EfGh5678.js";
