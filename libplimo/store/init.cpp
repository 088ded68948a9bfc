#include "store/database.hpp"

namespace plimo {

// Nothing is started eagerly: gexiv2, the geocoder and the time-zone finder start on first use,
// each once per process, so a run that reads no image and no position does not pay for them.
Status init() { return {}; }

}  // namespace plimo
