// A build without libhdf5: recordings are bin or csv, and hdf5 is refused
// by resolve_record_format() with a line that says why.
#include "errors.h"
#include "recording_writer.h"

namespace talvex_tool {

bool hdf5_built() { return false; }

std::string hdf5_version() { return "no HDF5 (built without libhdf5)"; }

std::unique_ptr<Recording::Writer> make_hdf5_writer(const std::string &target, std::uint32_t) {
    throw UsageError("this talvex was built without HDF5 (libhdf5), so it cannot write " + target + " as hdf5");
}

}  // namespace talvex_tool
