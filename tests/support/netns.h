// A network of the test's own, for results that depend on the machine's routes.
#pragma once

#include <functional>
#include <string>

namespace netns {

// Runs `what` on a thread of its own in a new network namespace that holds only the loopback
// interface, up, and with `defaultRoute` a default route through it. The rest of the process
// keeps the machine's network. Returns why the namespace could not be made (not root, no
// namespaces in this kernel), or an empty string once `what` has run.
std::string RunIsolated(bool defaultRoute, const std::function<void()>& what);

}  // namespace netns
