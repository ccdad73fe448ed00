// One table of behaviours that every store must show, run unchanged against
// the in-memory, local-directory and S3 stores (S3 on a local moto server).

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <latch>
#include <thread>

#include "moto_server.h"
#include "objstore/local_store.h"
#include "objstore/memory_store.h"
#include "objstore/object_store.h"

namespace quarn::objstore {
namespace {

using base::Bytes;

enum class StoreKind { Memory, Local, S3 };

struct Store {
  std::shared_ptr<ObjectStore> store;
  StoreKind kind;
  // Whether the store keeps user attributes (a local directory does not).
  bool keeps_attributes;
};

Store make_store(StoreKind kind) {
  switch (kind) {
    case StoreKind::Memory:
      return {InMemoryStore::create(), kind, true};
    case StoreKind::Local: {
      static std::atomic<int> counter{0};
      auto root = std::filesystem::path(::testing::TempDir()) /
                  ("quarn-objstore-conformance-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
      std::filesystem::remove_all(root);
      auto store = LocalFileSystemStore::open(root);
      if (!store) throw std::runtime_error(store.error().to_string());
      return {*store, kind, false};
    }
    case StoreKind::S3:
      return {testing::MotoServer::instance().make_store(), kind, true};
  }
  throw std::logic_error("unknown store kind");
}

Path P(std::string_view text) {
  auto path = Path::parse(text);
  if (!path) throw std::runtime_error(path.error().to_string());
  return *path;
}

Bytes B(std::string_view text) { return Bytes::from_string(text); }

std::string text_of(const Bytes& bytes) { return std::string(bytes.as_string_view()); }

std::string body(ObjectStore& store, const Path& path) {
  auto got = store.get(path);
  if (!got) return "<" + got.error().to_string() + ">";
  return text_of(got->body);
}

std::vector<std::string> paths_of(const std::vector<ObjectMeta>& metas) {
  std::vector<std::string> out;
  for (const auto& meta : metas) out.push_back(meta.location.str());
  return out;
}

std::vector<std::string> paths_of(const std::vector<Path>& paths) {
  std::vector<std::string> out;
  for (const auto& path : paths) out.push_back(path.str());
  return out;
}

#define ASSERT_OK(expr)                                                  \
  ({                                                                     \
    auto&& result_ = (expr);                                             \
    ASSERT_TRUE(result_.has_value()) << result_.error().to_string();     \
    std::move(result_).value();                                          \
  })

#define EXPECT_KIND(expr, expected_kind)                                                         \
  do {                                                                                           \
    auto&& result_ = (expr);                                                                     \
    ASSERT_FALSE(result_.has_value()) << "expected " << to_string(expected_kind);                 \
    EXPECT_EQ(result_.error().kind(), expected_kind) << result_.error().to_string();             \
  } while (0)

void round_trip(Store& s) {
  ObjectStore& store = *s.store;
  auto before = std::chrono::system_clock::now() - std::chrono::hours(1);
  auto put = ASSERT_OK(store.put(P("dir/object.bin"), B("hello, store")));
  ASSERT_TRUE(put.e_tag.has_value());
  auto got = ASSERT_OK(store.get(P("dir/object.bin")));
  EXPECT_EQ(text_of(got.body), "hello, store");
  EXPECT_EQ(got.meta.location, P("dir/object.bin"));
  EXPECT_EQ(got.meta.size, 12u);
  EXPECT_EQ(got.meta.e_tag, put.e_tag);
  EXPECT_EQ(got.range, (std::pair<std::uint64_t, std::uint64_t>{0, 12}));
  EXPECT_GT(got.meta.last_modified, before);
  EXPECT_LT(got.meta.last_modified, before + std::chrono::hours(2));

  auto head = ASSERT_OK(store.head(P("dir/object.bin")));
  EXPECT_EQ(head.size, 12u);
  EXPECT_EQ(head.e_tag, put.e_tag);
  GetOptions head_only;
  head_only.head = true;
  auto head_get = ASSERT_OK(store.get(P("dir/object.bin"), head_only));
  EXPECT_TRUE(head_get.body.empty());

  // Empty objects and unusual characters survive too.
  ASSERT_OK(store.put(P("empty"), Bytes()));
  EXPECT_EQ(ASSERT_OK(store.head(P("empty"))).size, 0u);
  EXPECT_EQ(body(store, P("empty")), "");
  Path odd = P("odd dir/\xc3\xbc+%&=?#;~ name.txt");
  ASSERT_OK(store.put(odd, B("odd")));
  EXPECT_EQ(body(store, odd), "odd");
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("odd dir")))), std::vector<std::string>{odd.str()});

  // A large object round-trips byte for byte.
  std::vector<std::uint8_t> large(4 << 20);
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 131 + (i >> 11));
  ASSERT_OK(store.put(P("large"), Bytes(large)));
  EXPECT_EQ(ASSERT_OK(store.get(P("large"))).body.to_vector(), large);
}

void missing_objects(Store& s) {
  ObjectStore& store = *s.store;
  EXPECT_KIND(store.get(P("missing")), ErrorKind::NotFound);
  EXPECT_KIND(store.head(P("missing")), ErrorKind::NotFound);
  EXPECT_KIND(store.get_range(P("missing"), 0, 10), ErrorKind::NotFound);
  EXPECT_KIND(store.get_range(P("missing"), 3, 3), ErrorKind::NotFound);
  ASSERT_OK(store.put(P("a/b"), B("x")));
  // A prefix of objects is no object.
  EXPECT_KIND(store.get(P("a")), ErrorKind::NotFound);
}

void put_modes(Store& s) {
  ObjectStore& store = *s.store;
  PutOptions create;
  create.mode = PutMode::create();
  auto first = ASSERT_OK(store.put(P("modes/obj"), B("first"), create));
  EXPECT_KIND(store.put(P("modes/obj"), B("again"), create), ErrorKind::AlreadyExists);
  EXPECT_EQ(body(store, P("modes/obj")), "first");

  // Same length as "first", so only the version tells them apart.
  auto second = ASSERT_OK(store.put(P("modes/obj"), B("secnd")));
  EXPECT_NE(second.e_tag, first.e_tag);
  EXPECT_EQ(body(store, P("modes/obj")), "secnd");

  PutOptions stale;
  stale.mode = PutMode::update({*first.e_tag, std::nullopt});
  EXPECT_KIND(store.put(P("modes/obj"), B("stale"), stale), ErrorKind::Precondition);
  EXPECT_EQ(body(store, P("modes/obj")), "secnd");

  PutOptions fresh;
  fresh.mode = PutMode::update({*second.e_tag, std::nullopt});
  auto third = ASSERT_OK(store.put(P("modes/obj"), B("third"), fresh));
  EXPECT_EQ(body(store, P("modes/obj")), "third");
  EXPECT_EQ(ASSERT_OK(store.head(P("modes/obj"))).e_tag, third.e_tag);
  // The e-tag just used is stale now.
  EXPECT_KIND(store.put(P("modes/obj"), B("fourth"), fresh), ErrorKind::Precondition);

  EXPECT_KIND(store.put(P("modes/none"), B("x"), fresh), ErrorKind::Precondition);
  EXPECT_KIND(store.get(P("modes/none")), ErrorKind::NotFound);
}

void conditional_get(Store& s) {
  ObjectStore& store = *s.store;
  auto put = ASSERT_OK(store.put(P("cond"), B("v1")));
  GetOptions same;
  same.if_none_match = *put.e_tag;
  EXPECT_KIND(store.get(P("cond"), same), ErrorKind::NotModified);
  same.head = true;
  EXPECT_KIND(store.get(P("cond"), same), ErrorKind::NotModified);

  auto changed = ASSERT_OK(store.put(P("cond"), B("v2")));
  GetOptions old;
  old.if_none_match = *put.e_tag;
  auto got = ASSERT_OK(store.get(P("cond"), old));
  EXPECT_EQ(text_of(got.body), "v2");
  EXPECT_EQ(got.meta.e_tag, changed.e_tag);
  GetOptions missing;
  missing.if_none_match = *put.e_tag;
  EXPECT_KIND(store.get(P("cond-missing"), missing), ErrorKind::NotFound);
}

void ranges(Store& s) {
  ObjectStore& store = *s.store;
  std::string data;
  for (int i = 0; i < 50; ++i) data += static_cast<char>('A' + i % 26);
  ASSERT_OK(store.put(P("ranged"), B(data)));
  ASSERT_OK(store.put(P("ranged-empty"), Bytes()));
  struct Case {
    const char* name;
    GetRange range;
    std::uint64_t first;
    std::uint64_t end;
  };
  const Case cases[] = {
      {"head of object", GetRange::bounded(0, 10), 0, 10},
      {"middle", GetRange::bounded(10, 20), 10, 20},
      {"last bytes", GetRange::bounded(45, 50), 45, 50},
      {"end past the object", GetRange::bounded(40, 100), 40, 50},
      {"empty at the end", GetRange::bounded(50, 60), 50, 50},
      {"zero length", GetRange::bounded(5, 5), 5, 5},
      {"offset", GetRange::offset(45), 45, 50},
      {"offset at the end", GetRange::offset(50), 50, 50},
      {"suffix", GetRange::suffix(10), 40, 50},
      {"suffix longer than the object", GetRange::suffix(100), 0, 50},
      {"empty suffix", GetRange::suffix(0), 50, 50},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GetOptions options;
    options.range = c.range;
    auto got = store.get(P("ranged"), options);
    ASSERT_TRUE(got.has_value()) << got.error().to_string();
    EXPECT_EQ(text_of(got->body), data.substr(c.first, c.end - c.first));
    EXPECT_EQ(got->range, (std::pair<std::uint64_t, std::uint64_t>{c.first, c.end}));
    EXPECT_EQ(got->meta.size, 50u);
  }
  // Ranges that start past the end, or run backwards, can never be read.
  EXPECT_KIND(store.get_range(P("ranged"), 60, 70), ErrorKind::RangeNotSatisfiable);
  EXPECT_KIND(store.get_range(P("ranged"), 7, 3), ErrorKind::RangeNotSatisfiable);
  GetOptions past;
  past.range = GetRange::offset(51);
  EXPECT_KIND(store.get(P("ranged"), past), ErrorKind::RangeNotSatisfiable);
  past.head = true;
  EXPECT_KIND(store.get(P("ranged"), past), ErrorKind::RangeNotSatisfiable);
  // An empty object has only empty ranges.
  EXPECT_EQ(text_of(ASSERT_OK(store.get_range(P("ranged-empty"), 0, 10))), "");
}

void put_listing_tree(ObjectStore& store) {
  for (const char* path : {"a/b/1", "a/b/2", "a/c", "ab", "b", "a/b0"}) {
    auto put = store.put(*Path::parse(path), B(path));
    ASSERT_TRUE(put.has_value()) << put.error().to_string();
  }
}

void list_by_prefix(Store& s) {
  ObjectStore& store = *s.store;
  put_listing_tree(store);
  using V = std::vector<std::string>;
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(Path()))), (V{"a/b/1", "a/b/2", "a/b0", "a/c", "ab", "b"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a")))), (V{"a/b/1", "a/b/2", "a/b0", "a/c"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a/b")))), (V{"a/b/1", "a/b/2"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a/c")))), V{});
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("nothing")))), V{});

  auto listed = ASSERT_OK(store.list_all(P("a/b")));
  ASSERT_EQ(listed.size(), 2u);
  auto head = ASSERT_OK(store.head(P("a/b/1")));
  EXPECT_EQ(listed[0].size, 5u);
  EXPECT_EQ(listed[0].e_tag, head.e_tag);
}

void list_with_offset(Store& s) {
  ObjectStore& store = *s.store;
  put_listing_tree(store);
  using V = std::vector<std::string>;
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a"), P("a/b/1")))), (V{"a/b/2", "a/b0", "a/c"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a"), P("a/b")))), (V{"a/b/1", "a/b/2", "a/b0", "a/c"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(Path(), P("a/c")))), (V{"ab", "b"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a"), P("0")))), (V{"a/b/1", "a/b/2", "a/b0", "a/c"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a"), P("z")))), V{});
}

void list_with_delimiter(Store& s) {
  ObjectStore& store = *s.store;
  put_listing_tree(store);
  using V = std::vector<std::string>;
  auto top = ASSERT_OK(store.list_with_delimiter(Path()));
  EXPECT_EQ(paths_of(top.objects), (V{"ab", "b"}));
  EXPECT_EQ(paths_of(top.common_prefixes), V{"a"});
  auto a = ASSERT_OK(store.list_with_delimiter(P("a")));
  EXPECT_EQ(paths_of(a.objects), (V{"a/b0", "a/c"}));
  EXPECT_EQ(paths_of(a.common_prefixes), V{"a/b"});
  EXPECT_EQ(ASSERT_OK(store.list_with_delimiter(P("a/b"))).objects.size(), 2u);
  auto none = ASSERT_OK(store.list_with_delimiter(P("nothing")));
  EXPECT_TRUE(none.objects.empty() && none.common_prefixes.empty());
}

// Sub-prefixes come in path order: "a" before "a-b" and "a.c", although
// "a-b/" and "a.c/" sort before "a/" as texts.
void delimiter_prefix_order(Store& s) {
  ObjectStore& store = *s.store;
  for (const char* path : {"d/a/1", "d/a-b/2", "d/a.c/3", "d/a0/4", "d/a+"}) ASSERT_OK(store.put(P(path), B(path)));
  using V = std::vector<std::string>;
  auto listed = ASSERT_OK(store.list_with_delimiter(P("d")));
  EXPECT_EQ(paths_of(listed.common_prefixes), (V{"d/a", "d/a-b", "d/a.c", "d/a0"}));
  EXPECT_EQ(paths_of(listed.objects), V{"d/a+"});
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("d")))), (V{"d/a+", "d/a-b/2", "d/a.c/3", "d/a/1", "d/a0/4"}));
}

// Listings repeat, also at the root and from several threads at once.
void repeated_listings(Store& s) {
  ObjectStore& store = *s.store;
  put_listing_tree(store);
  using V = std::vector<std::string>;
  const V all{"a/b/1", "a/b/2", "a/b0", "a/c", "ab", "b"};
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(Path()))), all);
    EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(Path(), P("a/c")))), (V{"ab", "b"}));
    auto top = ASSERT_OK(store.list_with_delimiter(Path()));
    EXPECT_EQ(paths_of(top.objects), (V{"ab", "b"}));
    EXPECT_EQ(paths_of(top.common_prefixes), V{"a"});
    EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("a")))), (V{"a/b/1", "a/b/2", "a/b0", "a/c"}));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto listed = store.list_all(Path());
        auto top = store.list_with_delimiter(Path());
        if (!listed || paths_of(*listed) != all || !top || paths_of(top->objects) != V{"ab", "b"}) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Segments of spaces only are paths like any other.
void space_paths(Store& s) {
  ObjectStore& store = *s.store;
  for (const char* path : {" ", " a", "sp/ ", "  / /x"}) ASSERT_OK(store.put(P(path), B(path)));
  using V = std::vector<std::string>;
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(Path()))), (V{" ", "  / /x", " a", "sp/ "}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(Path(), P(" ")))), (V{"  / /x", " a", "sp/ "}));
  auto top = ASSERT_OK(store.list_with_delimiter(Path()));
  EXPECT_EQ(paths_of(top.objects), (V{" ", " a"}));
  EXPECT_EQ(paths_of(top.common_prefixes), (V{"  ", "sp"}));
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_with_delimiter(P("  "))).common_prefixes), V{"  / "});
  EXPECT_EQ(body(store, P(" ")), " ");
}

void delete_objects(Store& s) {
  ObjectStore& store = *s.store;
  ASSERT_OK(store.put(P("del/only/one"), B("x")));
  ASSERT_OK(store.put(P("del/keep"), B("y")));
  ASSERT_OK(store.delete_object(P("del/only/one")));
  EXPECT_KIND(store.get(P("del/only/one")), ErrorKind::NotFound);
  // Deleting what is missing succeeds, also under a missing directory.
  ASSERT_OK(store.delete_object(P("del/only/one")));
  ASSERT_OK(store.delete_object(P("never/was/here")));
  // The emptied prefix is gone from listings.
  auto listed = ASSERT_OK(store.list_with_delimiter(P("del")));
  EXPECT_EQ(paths_of(listed.objects), std::vector<std::string>{"del/keep"});
  EXPECT_TRUE(listed.common_prefixes.empty());
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("del")))), std::vector<std::string>{"del/keep"});
  // A deleted object can be created again.
  PutOptions create;
  create.mode = PutMode::create();
  ASSERT_OK(store.put(P("del/only/one"), B("z"), create));
  EXPECT_EQ(body(store, P("del/only/one")), "z");
}

void multipart(Store& s) {
  ObjectStore& store = *s.store;
  // S3 wants every part but the last to hold at least 5 MiB.
  std::vector<std::uint8_t> first(5 << 20);
  for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<std::uint8_t>(i % 251);
  auto upload = ASSERT_OK(store.put_multipart(P("mp/object"), {}));
  ASSERT_OK(upload->put_part(Bytes(first)));
  ASSERT_OK(upload->put_part(B("tail")));
  auto done = ASSERT_OK(upload->complete());
  auto got = ASSERT_OK(store.get(P("mp/object")));
  ASSERT_EQ(got.meta.size, first.size() + 4);
  EXPECT_EQ(got.meta.e_tag, done.e_tag);
  EXPECT_TRUE(std::equal(first.begin(), first.end(), got.body.begin()));
  EXPECT_EQ(std::string(got.body.as_string_view().substr(first.size())), "tail");

  // One small part is a whole object.
  auto single = ASSERT_OK(store.put_multipart(P("mp/single"), {}));
  ASSERT_OK(single->put_part(B("only part")));
  ASSERT_OK(single->complete());
  EXPECT_EQ(body(store, P("mp/single")), "only part");

  // An upload without parts makes an empty object.
  auto empty = ASSERT_OK(store.put_multipart(P("mp/empty"), {}));
  ASSERT_OK(empty->complete());
  EXPECT_EQ(ASSERT_OK(store.head(P("mp/empty"))).size, 0u);

  // An aborted upload leaves nothing, and does not disturb an object there.
  auto aborted = ASSERT_OK(store.put_multipart(P("mp/aborted"), {}));
  ASSERT_OK(aborted->put_part(B("lost")));
  ASSERT_OK(aborted->abort());
  EXPECT_KIND(store.get(P("mp/aborted")), ErrorKind::NotFound);
  ASSERT_OK(store.put(P("mp/single-kept"), B("kept")));
  auto dropped = ASSERT_OK(store.put_multipart(P("mp/single-kept"), {}));
  ASSERT_OK(dropped->put_part(B("never")));
  ASSERT_OK(dropped->abort());
  EXPECT_EQ(body(store, P("mp/single-kept")), "kept");
  EXPECT_EQ(paths_of(ASSERT_OK(store.list_all(P("mp")))),
            (std::vector<std::string>{"mp/empty", "mp/object", "mp/single", "mp/single-kept"}));
}

void attributes(Store& s) {
  ObjectStore& store = *s.store;
  PutOptions options;
  options.mode = PutMode::create();
  options.attributes = {{"voreldbputid", "01ARZ3NDEKTSV4RRFFQ69G5FAV"}, {"other-name", "a value"}};
  if (!s.keeps_attributes) {
    EXPECT_KIND(store.put(P("attr/object"), B("x"), options), ErrorKind::NotImplemented);
    EXPECT_KIND(store.get(P("attr/object")), ErrorKind::NotFound);
    MultipartOptions multipart;
    multipart.attributes = options.attributes;
    EXPECT_KIND(store.put_multipart(P("attr/mp"), multipart), ErrorKind::NotImplemented);
    // Without attributes the same put works.
    ASSERT_OK(store.put(P("attr/object"), B("x"), PutOptions{PutMode::create(), {}, {}}));
    EXPECT_TRUE(ASSERT_OK(store.get(P("attr/object"))).attributes.empty());
    return;
  }
  ASSERT_OK(store.put(P("attr/object"), B("x"), options));
  EXPECT_EQ(ASSERT_OK(store.get(P("attr/object"))).attributes, options.attributes);
  GetOptions head;
  head.head = true;
  EXPECT_EQ(ASSERT_OK(store.get(P("attr/object"), head)).attributes, options.attributes);

  MultipartOptions multipart;
  multipart.attributes = options.attributes;
  auto upload = ASSERT_OK(store.put_multipart(P("attr/mp"), multipart));
  ASSERT_OK(upload->put_part(B("body")));
  ASSERT_OK(upload->complete());
  EXPECT_EQ(ASSERT_OK(store.get(P("attr/mp"), head)).attributes, options.attributes);

  // An overwrite without attributes drops them.
  ASSERT_OK(store.put(P("attr/object"), B("y")));
  EXPECT_TRUE(ASSERT_OK(store.get(P("attr/object"))).attributes.empty());

  for (const Attributes& bad : {Attributes{{"Upper", "x"}}, Attributes{{"", "x"}}, Attributes{{"name", "line\nbreak"}},
                                Attributes{{"name", " padded"}}}) {
    PutOptions with_bad;
    with_bad.attributes = bad;
    EXPECT_KIND(store.put(P("attr/bad"), B("x"), with_bad), ErrorKind::NotSupported);
  }
  EXPECT_KIND(store.get(P("attr/bad")), ErrorKind::NotFound);
}

void root_is_no_object(Store& s) {
  ObjectStore& store = *s.store;
  EXPECT_KIND(store.put(Path(), B("x")), ErrorKind::InvalidPath);
  EXPECT_KIND(store.get(Path()), ErrorKind::InvalidPath);
  EXPECT_KIND(store.delete_object(Path()), ErrorKind::InvalidPath);
  EXPECT_KIND(store.put_multipart(Path(), {}), ErrorKind::InvalidPath);
  // Hostile paths never become paths at all.
  for (std::string_view text : std::initializer_list<std::string_view>{"../escape", "a/../../b", "/etc/passwd", "a//b", "a/./b", "a/", std::string_view("a\0b", 3)}) {
    EXPECT_KIND(Path::parse(text), ErrorKind::InvalidPath);
  }
}

// Two threads race create-if-absent puts on one path, round after round:
// exactly one wins each round and the object holds the winner's bytes.
void create_race(Store& s) {
  ObjectStore& store = *s.store;
  constexpr int kRounds = 20;
  PutOptions create;
  create.mode = PutMode::create();
  for (int round = 0; round < kRounds; ++round) {
    Path path = P("race/" + std::to_string(round));
    std::latch start(2);
    std::atomic<int> wins{0};
    std::atomic<int> already{0};
    std::string winner[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        std::string mine = "writer " + std::to_string(t);
        start.arrive_and_wait();
        auto result = store.put(path, B(mine), create);
        if (result) {
          ++wins;
          winner[t] = mine;
        } else if (result.error().kind() == ErrorKind::AlreadyExists) {
          ++already;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(already.load(), 1) << "round " << round;
    EXPECT_EQ(body(store, path), winner[0] + winner[1]);
  }
}

// Two threads race update-if-match puts from the same version: one wins.
void update_race(Store& s) {
  ObjectStore& store = *s.store;
  for (int round = 0; round < 10; ++round) {
    Path path = P("update-race/" + std::to_string(round));
    auto base = ASSERT_OK(store.put(path, B("base")));
    PutOptions update;
    update.mode = PutMode::update({*base.e_tag, std::nullopt});
    std::latch start(2);
    std::atomic<int> wins{0};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto result = store.put(path, B("upd" + std::to_string(t)), update);
        if (result) ++wins;
        else if (result.error().kind() == ErrorKind::Precondition) ++refused;
      });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), 1) << "round " << round;
  }
}

struct Case {
  const char* name;
  void (*run)(Store&);
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }
void PrintTo(StoreKind kind, std::ostream* out) {
  static constexpr const char* kKinds[] = {"Memory", "Local", "S3"};
  *out << kKinds[static_cast<int>(kind)];
}

const Case kCases[] = {
    {"RoundTrip", round_trip},
    {"MissingObjects", missing_objects},
    {"PutModes", put_modes},
    {"ConditionalGet", conditional_get},
    {"Ranges", ranges},
    {"ListByPrefix", list_by_prefix},
    {"ListWithOffset", list_with_offset},
    {"ListWithDelimiter", list_with_delimiter},
    {"DelimiterPrefixOrder", delimiter_prefix_order},
    {"RepeatedListings", repeated_listings},
    {"SpacePaths", space_paths},
    {"Delete", delete_objects},
    {"Multipart", multipart},
    {"Attributes", attributes},
    {"RootIsNoObject", root_is_no_object},
    {"CreateRace", create_race},
    {"UpdateRace", update_race},
};

class ConformanceTest : public ::testing::TestWithParam<std::tuple<StoreKind, Case>> {};

TEST_P(ConformanceTest, Behaves) {
  auto [kind, test_case] = GetParam();
  Store store = make_store(kind);
  test_case.run(store);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<StoreKind, Case>>& info) {
  static constexpr const char* kKinds[] = {"Memory", "Local", "S3"};
  return std::string(kKinds[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(AllStores, ConformanceTest,
                         ::testing::Combine(::testing::Values(StoreKind::Memory, StoreKind::Local, StoreKind::S3),
                                            ::testing::ValuesIn(kCases)),
                         case_name);

}  // namespace
}  // namespace quarn::objstore
