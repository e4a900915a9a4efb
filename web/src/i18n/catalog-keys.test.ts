// The translator's keys are checked by the type checker: each directive below
// fails the type check if its line stops being an error.
import { expect, it } from "vitest";
import { historyCatalog } from "./history";
import { uikitCatalog } from "./uikit";

it("accepts only the leaf keys of its own catalog", () => {
  const uikit = uikitCatalog.translator();
  const history = historyCatalog.translator();
  const good = [() => uikit("windowManagerOffer.guide.copied"), () => history("toast.copied")];
  const bad = [
    // @ts-expect-error: a key the catalog does not define
    () => uikit("windowManagerOffer.guide.nothing"),
    // @ts-expect-error: a group, not a message
    () => uikit("windowManagerOffer.guide"),
    // @ts-expect-error: a key of another catalog
    () => uikit("toast.copied"),
    // @ts-expect-error: text pasted together at run time is not a key
    (word: string) => history(`toast.${word}`),
  ];
  // Only the well-typed lines run: the others would log a missing message.
  expect(good.map((line) => line())).toEqual(["Copied", "Copied to clipboard"]);
  expect(bad).toHaveLength(4);
});
