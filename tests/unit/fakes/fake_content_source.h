#pragma once
// A content source that hands out a prepared snapshot or error, and counts the queries.

#include "platform/content.h"

namespace vesk {

class FakeContentSource : public ContentSource {
 public:
  explicit FakeContentSource(Result<ShareableContent> answer) : answer_(std::move(answer)) {}
  Result<ShareableContent> shareableContent() override {
    ++queries;
    return answer_;
  }
  int queries = 0;

 private:
  Result<ShareableContent> answer_;
};

}  // namespace vesk
