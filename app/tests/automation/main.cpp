// The test build of pagefold-gui: the same app, with WebDriver allowed to drive its window,
// and one command of its own that the window tests use to look inside it.
#include <jsc/jsc.h>

#include <atomic>
#include <string>

#include "gui/app_main.hpp"

namespace {

// How many JavaScript contexts live in this process. Every context, WebKit's included, is
// counted from the moment it is built until it is finalized, so a reply that holds on to the
// context of its message shows up as one more while it waits.
std::atomic<int> live_contexts{0};
void (*context_constructed)(GObject*) = nullptr;
void (*context_finalize)(GObject*) = nullptr;

void count_constructed(GObject* object) {
  live_contexts.fetch_add(1);
  if (context_constructed != nullptr) context_constructed(object);
}

void count_finalize(GObject* object) {
  live_contexts.fetch_sub(1);
  context_finalize(object);
}

void count_contexts() {
  auto* klass = G_OBJECT_CLASS(g_type_class_ref(JSC_TYPE_CONTEXT));  // kept for the process
  context_constructed = klass->constructed;
  context_finalize = klass->finalize;
  klass->constructed = count_constructed;
  klass->finalize = count_finalize;
}

// `test_live_js_contexts` answers at once, on the thread that received the call (the main
// thread, while the call's own message is being handled).
bool test_commands(sill::Invocation& call) {
  if (call.command != "test_live_js_contexts") return false;
  call.responder.resolve_json(std::to_string(live_contexts.load()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  count_contexts();
  return pagefold::app::app_main(argc, argv, true, test_commands);
}
