// The process entry: everything else is tandrill::main.

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "app/program.hpp"
#include "context/context.hpp"
#include "tandrill/shell/plugins.hpp"

int main(int argc, char** argv) {
  tandrill::MainOptions o;
  for (int i = 0; i < argc; ++i) o.argv.emplace_back(argv[i]);
  o.context = [] { return tandrill::context::build(); };
#ifdef TANDRILL_SHELL_TEST_FEATURES
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--automation") == 0) o.automation = true;
  if (const char* script = std::getenv("TANDRILL_TEST_DIALOGS"); script && *script) {
    auto answers = tandrill::shell::dialog::read_script(script);
    if (!answers) {
      std::cerr << answers.error() << "\n";
      return 1;
    }
    o.dialogs = std::make_shared<tandrill::shell::dialog::ScriptedProvider>(std::move(answers->answers),
                                                                            std::move(answers->saves));
  }
#endif
  return tandrill::main(std::move(o));
}
