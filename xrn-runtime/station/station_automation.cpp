// Builds the automation's interface list from the station's interfaces.
#include "xrn-runtime/station/station_automation.h"

#include "xrn-runtime/station/station.h"

namespace xrn {

std::vector<AutomationInterface> station_automation_interfaces(const Station& station) {
    std::vector<AutomationInterface> list;
    list.reserve(station.interfaces.size());
    for (std::size_t i = 0; i < station.interfaces.size(); ++i) {
        const auto& runtime = station.interfaces[i];
        list.push_back({i, runtime.name, runtime.description, runtime.connection.has_value()});
    }
    return list;
}

}  // namespace xrn
