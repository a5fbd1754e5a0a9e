// The automation's view of the station's TNC interfaces: index, name,
// description and whether a TNC connection is up, in the station's order.
// The station, the receive path and the API hand this list to the
// automation (automation.h).
//
// Thread safety: coordinator thread only (it reads the station).
#pragma once

#include <vector>

#include "xrn-runtime/services/automation.h"

namespace xrn {

struct Station;

std::vector<AutomationInterface> station_automation_interfaces(const Station& station);

}  // namespace xrn
