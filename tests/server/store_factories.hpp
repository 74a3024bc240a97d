#pragma once
// Every store the marketplace must work on, for suites parameterised over stores:
//   INSTANTIATE_TEST_SUITE_P(Stores, MySuite, ::testing::ValuesIn(storeFactories()), storeName);
// A new store adds one entry to storeFactories().

#include "server/store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kestrova::server::test {

struct StoreFactory {
    std::string name; // letters and digits: it ends the names of the tests
    std::function<std::shared_ptr<Store>()> make; // a fresh, empty store; its files go with it
};

std::vector<StoreFactory> storeFactories();

// The PostgreSQL server the suites may use (KESTROVA_TEST_POSTGRES, a connection URI), if any.
std::optional<std::string> testPostgresURI();

// An empty schema of its own in that server, dropped with the last reference; `uri` connects to it.
struct FreshPostgresSchema {
    std::string name;
    std::string uri;
};
std::shared_ptr<FreshPostgresSchema> freshPostgresSchema(const std::string& uri);

std::string storeName(const ::testing::TestParamInfo<StoreFactory>& info);
// Names the store wherever GoogleTest shows a parameter (test lists, failures), not its bytes.
void PrintTo(const StoreFactory& factory, std::ostream* out);

} // namespace kestrova::server::test
