// Arbitrary bytes as a .reg file imported into a registry store (in memory), exported, and the
// export imported into a second store: both stores must then hold the same keys and values,
// and exporting the second must give the same text.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regfile.h"
#include "platform/registry.h"

namespace {

std::unique_ptr<bl::RegistryStore> NewStore() {
  auto store = bl::RegistryStore::Open(":memory:", bl::StoreCreation::CreateIfMissing);
  if (!store) __builtin_trap();
  return std::move(*store);
}

std::vector<bl::RegKeyContents> Everything(bl::RegistryStore& store) {
  std::vector<bl::RegKeyContents> keys;
  for (const bl::Hive hive : {bl::Hive::CurrentUser, bl::Hive::LocalMachine}) {
    auto tree = store.ExportTree(hive, L"");
    if (!tree) __builtin_trap();
    std::move(tree->begin(), tree->end(), std::back_inserter(keys));
  }
  return keys;
}

bool SameTree(const std::vector<bl::RegKeyContents>& a, const std::vector<bl::RegKeyContents>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].hive != b[i].hive || a[i].path != b[i].path || a[i].values.size() != b[i].values.size()) return false;
    for (std::size_t j = 0; j < a[i].values.size(); ++j) {
      const bl::RegValue& x = a[i].values[j];
      const bl::RegValue& y = b[i].values[j];
      if (x.name != y.name || x.type != y.type || x.data != y.data) return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::unique_ptr<bl::RegistryStore> first = NewStore();
  if (!bl::ImportRegFile(*first, bytes)) return 0;
  const std::vector<bl::RegKeyContents> imported = Everything(*first);
  const std::string exported = bl::WriteRegFile(imported, bl::RegFileEncoding::Utf16le);

  std::unique_ptr<bl::RegistryStore> second = NewStore();
  if (!bl::ImportRegFile(*second, exported)) __builtin_trap();
  const std::vector<bl::RegKeyContents> again = Everything(*second);
  if (!SameTree(imported, again)) __builtin_trap();
  if (bl::WriteRegFile(again, bl::RegFileEncoding::Utf16le) != exported) __builtin_trap();
  return 0;
}
