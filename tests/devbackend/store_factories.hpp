#pragma once
// Every store the marketplace must work on, for suites parameterised over stores:
//   INSTANTIATE_TEST_SUITE_P(Stores, MySuite, ::testing::ValuesIn(storeFactories()), storeName);
// A new store adds one entry to storeFactories().

#include "devbackend/store.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrova::devbackend::test {

struct StoreFactory {
    std::string name; // letters and digits: it ends the names of the tests
    std::function<std::shared_ptr<Store>()> make; // a fresh, empty store; its files go with it
};

std::vector<StoreFactory> storeFactories();

std::string storeName(const ::testing::TestParamInfo<StoreFactory>& info);

} // namespace kestrova::devbackend::test
