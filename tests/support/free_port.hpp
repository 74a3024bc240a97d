#pragma once
// A loopback port nothing listens on: bound and released, for servers that must be told their
// port, or for a target that refuses connections.

namespace kestrova::test {

unsigned short freePort();

} // namespace kestrova::test
