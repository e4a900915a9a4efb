// The enrichment that new copies get after they are stored: capture
// persistence, manual creation and the focused editor's create read it here,
// and the AI layer replaces the no-op while it is mounted.
import { noEnrichment, type Enrich } from "./focused-editor";

let enrichment: Enrich = noEnrichment;

export function setFocusedEditorEnrichment(fn: Enrich | null): void {
  enrichment = fn ?? noEnrichment;
}

export const currentEnrichment = (): Enrich => enrichment;
