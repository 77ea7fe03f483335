// The version of the door and the tool, as the door's screens and brag line
// spell it ("Zunkamatic (ZUNK) v.4.95 Beta"). The package's version in
// CMakeLists.txt follows it.
#pragma once

namespace zunk {

inline constexpr char ZunkVersion[] = "4.95 Beta";

}  // namespace zunk
