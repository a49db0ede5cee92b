// The pinned charting script element that both graph page templates load.
#include "sitelens/templates/graph_templates.h"

#include <fmt/format.h>

namespace sitelens::templates {

std::string d3_script_tag() {
    return fmt::format(R"(<script src="{}" integrity="{}" crossorigin="anonymous"></script>)", D3_SCRIPT_URL,
                       D3_INTEGRITY);
}

}  // namespace sitelens::templates
