#include "batch/name_list.h"

namespace hawklet::batch {

void NameList::Add(std::string_view name, bool named) {
  starts_.push_back(bytes_.size());
  bytes_.append(name);
  bytes_.push_back('\0');
  named_.push_back(named ? 1 : 0);
}

std::string_view NameList::Name(std::size_t i) const {
  const std::size_t start = starts_[i];
  const std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] - 1 : bytes_.size() - 1;
  return std::string_view(bytes_).substr(start, end - start);
}

}  // namespace hawklet::batch
