// Every way the program ends: the exit code, the line a stop writes, and the
// end-of-program handlers, run last registered first on every end.
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "common/fake_platform.h"
#include "platform/platform.h"
#include "platform/program.h"

namespace zunk {
namespace {

// Runs small program bodies through RunProgram and checks the code it returns, the text sent to
// the terminal and the order in which the exit handlers ran. The fake platform collects the text
// in output, while the handlers add their letters to handlers_run and HandlerB also samples
// HangingUp. This state is global because the handlers take no arguments, so the loop has to reset
// it before each case.
std::string output;
std::string handlers_run;
bool hanging_up_seen = false;


void HandlerA() { handlers_run += 'A'; }
void HandlerB() {
  handlers_run += 'B';
  // Sampled inside a handler because the flag is false again once RunProgram has returned.
  hanging_up_seen = HangingUp();
}
void HandlerC() { handlers_run += 'C'; }
void StoppingHandler() {
  handlers_run += 'S';
  // Ending again from a handler must not replace the first code: the case ends with 1, not 9, and
  // HandlerA still runs.
  EndProgram(9);
}

void RegisterThree() {
  RegisterExitHandler(HandlerA);
  RegisterExitHandler(HandlerB);
  RegisterExitHandler(HandlerC);
}

int RunBody(int (*body)(int, char**)) {
  char name[] = "zunk";
  char* argv[] = {name, nullptr};
  return RunProgram(body, 1, argv);
}

TEST(Program, EveryEndRunsTheHandlersInReverse) {
  struct Case {
    const char* Name;
    int (*Body)(int, char**);
    int Code;
    const char* OutputStart;   // the whole output is this, or one line starting with it
    const char* Handlers;
  } cases[] = {
      {"normal end", [](int, char**) { RegisterThree(); return 0; }, 0, "", "CBA"},
      {"exit code 1", [](int, char**) -> int { RegisterThree(); EndProgram(1); }, 1, "", "CBA"},
      {"exit code 2", [](int, char**) -> int { RegisterThree(); EndProgram(2); }, 2, "", "CBA"},
      {"runtime error", [](int, char**) -> int { RegisterThree(); RuntimeError(103); }, 103,
       "Runtime error 103", "CBA"},
      {"memory exhausted", [](int, char**) -> int { RegisterThree(); throw std::bad_alloc(); }, 203,
       "Runtime error 203", "CBA"},
      {"caller gone", [](int, char**) -> int { RegisterThree(); HangUp(); }, 0, "", "CBA"},
      {"a handler that stops does not keep the others from running",
       [](int, char**) -> int {
         RegisterExitHandler(HandlerA);
         RegisterExitHandler(StoppingHandler);
         RegisterExitHandler(HandlerC);
         EndProgram(1);
       },
       1, "", "CSA"},
      {"handlers of an earlier run are gone", [](int, char**) { return 0; }, 0, "", ""},
  };
  test::ScopedFakePlatform guard({.Terminal = &output});
  for (const Case& k : cases) {
    SCOPED_TRACE(k.Name);
    output.clear();
    handlers_run.clear();
    hanging_up_seen = false;
    EXPECT_EQ(RunBody(k.Body), k.Code);
    EXPECT_EQ(handlers_run, k.Handlers);
    std::string start = k.OutputStart;
    if (start.empty()) {
      EXPECT_EQ(output, "");
    } else {
      EXPECT_EQ(output.rfind(start, 0), 0u) << output;
      // The first CR LF has to be the last two bytes, so the output is exactly one line.
      EXPECT_EQ(output.find("\r\n"), output.size() - 2) << output;
    }
    // A hang-up returns 0 like a normal end; only this flag tells them apart.
    EXPECT_EQ(hanging_up_seen, std::string(k.Name) == "caller gone");
    EXPECT_FALSE(HangingUp());
  }
}

}  // namespace
}  // namespace zunk
