// @vitest-environment jsdom
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LocalizationProvider } from "../../i18n/react";
import { LanguagePicker } from "./ActionMenu";
import type { LanguageEntry } from "./languages";

afterEach(cleanup);

function mount() {
  const chosen: LanguageEntry[] = [];
  render(
    <LocalizationProvider locale="en">
      <LanguagePicker locale="en" onChoose={(e) => chosen.push(e)} />
    </LocalizationProvider>,
  );
  return { chosen, field: screen.getByRole("searchbox", { name: "Search language" }) };
}

describe("the translate language picker", () => {
  it.each([
    ["fr", "French", true],
    ["fRENch", "French", true],
    ["zz", null, false],
  ])("searching %s", (query, name, found) => {
    const { field } = mount();
    fireEvent.change(field, { target: { value: query } });
    if (found) expect(screen.getByRole("menuitem", { name: new RegExp(name!, "u") })).toBeTruthy();
    else expect(screen.getByText("No languages found")).toBeTruthy();
  });

  it("choosing an entry hands over its flag and code", () => {
    const { field, chosen } = mount();
    fireEvent.change(field, { target: { value: "fr" } });
    fireEvent.click(screen.getByRole("menuitem", { name: /French/u }));
    expect(chosen.map(({ flag, code }) => ({ flag, code }))).toEqual([{ flag: "🇫🇷", code: "fr" }]);
  });
});
