// A busy process on every core it may use for as long as the object lives: the load
// under which timing must still hold. The children also end with their parent.
#pragma once

#include <sys/types.h>

#include <vector>

namespace taprix::testing {

class BusyCores {
public:
    BusyCores();
    ~BusyCores();
    BusyCores(const BusyCores&) = delete;
    BusyCores& operator=(const BusyCores&) = delete;

private:
    std::vector<pid_t> children_;
};

}  // namespace taprix::testing
