// Station nodes of the end-to-end tests: a profile folder, the support
// program on it, and the API calls the tests make.
#include <gtest/gtest.h>

#include "xrn-runtime/tests/support/e2e_support.h"

namespace xrn::e2e {

// Runs a station program on its own temporary folder and talks to it over HTTP with the node's
// token. Failed requests come back as plain values, an empty object or status 0, so polling code
// needs no error handling. On destruction the process is stopped before its folder is removed, so
// it does not lose its files while running.
StationNode::~StationNode() {
    process.stop();
    remove_tree(folder);
}

nlohmann::json StationNode::state() const {
    auto answer = api_request(process.port(), "GET", "/api/state", token);
    if (!answer || answer->status != 200) return nlohmann::json::object();
    // With exceptions off, a malformed body gives a discarded value, for which contains() is
    // false.
    return nlohmann::json::parse(answer->body, nullptr, false);
}

HttpAnswer StationNode::request(const std::string& method, const std::string& path, const std::string& body) const {
    auto answer = api_request(process.port(), method, path, token, body);
    return answer ? *answer : HttpAnswer{};
}

HttpAnswer StationNode::post(const std::string& command,
                             const std::vector<std::pair<std::string, std::string>>& fields) const {
    return request("POST", "/api/" + command, form_encode(fields));
}

bool StationNode::online() const {
    const nlohmann::json s = state();
    // The key is checked first because indexing a const object with a missing key is undefined.
    return s.contains("interfaces") && s["interfaces"][0]["online"] == true;
}

std::unique_ptr<StationNode> start_station_node(const std::string& program, const std::string& prefix,
                                                const std::string& name, const std::string& config,
                                                const std::string& token) {
    auto node = std::make_unique<StationNode>();
    node->folder = make_temp_folder(prefix);
    node->token = token;
    write_text_file(node->folder + "/station.conf", config);
    if (!node->process.start(program, node->folder, token)) {
        ADD_FAILURE() << name << ": " << node->process.error();
        // Destroying the node here also removes the folder; callers must check for null.
        return nullptr;
    }
    return node;
}

}  // namespace xrn::e2e
