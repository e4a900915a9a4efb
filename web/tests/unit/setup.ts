// The unit project's set-up: a rendered window on a machine busy with builds
// can take several seconds to show what a test waits for, so the queries that
// wait (findBy…, waitFor) wait as long as a poll in the browser tests does.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 10_000 });
