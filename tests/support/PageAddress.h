// Loopback addresses for test pages that must listen on a fixed port (443, 80: a URL without a
// port names them): a block 127.N.0.0/16 of this test process's own, so that the tests of two
// checkouts (or two tests of one) running at once never serve the same address and port. The
// block is picked at random when first asked for and claimed for the life of the process by a
// socket bound to 127.N.255.254:443, taken exclusively; a block another process has claimed
// (EADDRINUSE) is passed over for another.
#pragma once

#include <string>
#include <string_view>

namespace gw::test {

// "127.N." followed by `rest` ("0.30" gives "127.N.0.30"; "2." gives "127.N.2.").
std::string pageAddress(std::string_view rest);

}  // namespace gw::test
