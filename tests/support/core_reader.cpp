#include "core_reader.h"

#include "app/console.h"
#include "app/process_guards.h"

namespace vevkit {

Reader& core_reader()
{
    // Never freed: the test programs end with it.
    static Reader* const reader = [] {
        Reader* made = new Reader;
        made->console = standard_output_console();
        made->mapped_reads = true;
        made->run_on_mapped = guarded_run_on_mapped;
        return made;
    }();
    return *reader;
}

}  // namespace vevkit
