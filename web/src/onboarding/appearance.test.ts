import { describe, expect, it } from "vitest";
import { appearanceOfReply, chooseAppearance, type Appearance, type Suggestion } from "./appearance";

const saving: Appearance = { icon: "code", color: "green" };
const manual: Appearance = { icon: "star", color: "red" };
const preset: Appearance = { icon: "briefcase", color: "blue" };
const suggestion: Suggestion = { icon: "heart", color: "pink", scope: "installation", name: "Recipes" };
const none = { saving: null, manual: null, preset: null, suggestion: null, scope: "installation", name: "Recipes" };

describe("the appearance a new collection gets", () => {
  it.each([
    ["the one being saved first", { ...none, saving, manual, preset, suggestion }, saving],
    ["then one picked by hand", { ...none, manual, preset, suggestion }, manual],
    ["then the matching preset's", { ...none, preset, suggestion }, preset],
    ["then the suggestion for this scope and name", { ...none, suggestion }, { icon: "heart", color: "pink" }],
    ["not a suggestion for another name", { ...none, suggestion, name: "Recipes!" }, { icon: "folder", color: "blue" }],
    ["not a suggestion of another scope", { ...none, suggestion, scope: "user-1" }, { icon: "folder", color: "blue" }],
    ["else the default", none, { icon: "folder", color: "blue" }],
  ])("%s", (_what, options, expected) => {
    expect(chooseAppearance(options)).toEqual(expected);
  });

  it.each([
    [{ icon: "heart", color: "teal" }, { icon: "heart", color: "teal" }],
    [{ icon: "rocket", color: "teal" }, null],
    [{ icon: "heart", color: "purple" }, null],
    [{ icon: "heart" }, null],
    ["heart", null],
    [null, null],
  ])("a reply %j gives %j", (reply, expected) => {
    expect(appearanceOfReply(reply)).toEqual(expected);
  });
});
