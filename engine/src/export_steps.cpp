#include "export_steps.hpp"

namespace pagefold {

// Placeholder until the output steps land: a run that asks for no output ends here.
int finish_run(const Config&, RecoveryReport&, std::vector<RecoveredAttachment>&, std::ostream& out, std::ostream&) {
  out << "\nYour notes were read locally and never left this machine. Done.\n";
  return 0;
}

}  // namespace pagefold
