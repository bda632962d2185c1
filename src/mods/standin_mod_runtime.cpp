// Stand-in until the launcher's mod provider lands: the launcher shows no mod pages.
#include "mods/mod_runtime.h"

namespace TessalyV4 {
RirazaLauncherCModProvider* mod_runtime_launcher_provider() { return nullptr; }
}  // namespace TessalyV4
