/*
 * Checks the interface plumbing: GUID parsing and printing, the chained hash list, the per-kind
 * handler factory and the factory manager's lookup with its miss list and cache. The test doubles
 * declare their interfaces through ImplementsAnyOf. FakeHandler asks the same
 * TPackageHanderFactory for its processor while it is built, so one kind picks a handler and its
 * processor together.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "install/services/factories.h"
#include "install/services/hash_list.h"
#include "install/services/log.h"
#include "install/services/package_handler_factory.h"
#include "platform/testing/temp_prefix.h"

namespace install {
namespace {

TEST(Guid, ParsesAndPrintsTheRegistryForm) {
  // Parsing works at compile time and accepts lower case; printing gives upper case inside braces.
  constexpr Guid g = ParseGuid("{e812b450-6669-4eae-a3fd-a3ae71daf7aa}");
  EXPECT_EQ(GuidToString(g), "{E812B450-6669-4EAE-A3FD-A3AE71DAF7AA}");
  EXPECT_EQ(GuidToString(kIidPackagesHandler), "{618F5927-B73A-4C72-82C2-431C396F8F7E}");
  // A short or non-hex string yields a default Guid instead of an error.
  EXPECT_EQ(ParseGuid("{E812B450-6669-4EAE-A3FD}"), Guid{});
  EXPECT_EQ(ParseGuid("{X812B450-6669-4EAE-A3FD-A3AE71DAF7AA}"), Guid{});
}

TEST(HashList, ChainsShadowingRemoveAndRelease) {
  std::vector<int> released;
  {
    // The release callback gets each value as it leaves the list, whether by Remove or by
    // destruction.
    THashList<int> list(256, [&](int& v) { released.push_back(v); });
    // The bucket depends on character order, so ab and ba land in different chains.
    EXPECT_NE(list.BucketOf("ab"), list.BucketOf("ba"));
    list.Put("k", 1);
    list.Put("k", 2);  // shadows the first
    list.Put("other", 3);
    EXPECT_EQ(list.Get("k"), 2);
    // Keys match with case: K is not k.
    EXPECT_FALSE(list.Get("K"));
    EXPECT_TRUE(list.Remove("k"));
    EXPECT_EQ(list.Get("k"), 1);  // the earlier item shows again
    EXPECT_EQ(released, (std::vector<int>{2}));
  }
  // Destruction clears and releases the rest.
  EXPECT_EQ(released.size(), 3u);

  // One bucket puts every key on one chain, so removing b unlinks from inside it while a and c
  // stay reachable.
  THashList<int> one(1);  // a single chain
  one.Put("a", 1);
  one.Put("b", 2);
  one.Put("c", 3);
  EXPECT_TRUE(one.Remove("b"));
  EXPECT_EQ(one.Get("a"), 1);
  EXPECT_EQ(one.Get("c"), 3);
  EXPECT_FALSE(one.Remove("b"));
}

// Test doubles for the engine's interfaces.
class IFakeHandler : public virtual IInterface {
 public:
  // kIid ties each fake interface to the identifier its creators are registered under.
  static constexpr Guid kIid = kIidPackagesHandler;
  virtual std::string Name() const = 0;
  virtual std::string ProcessorName() const = 0;
};
class IFakeProcessor : public virtual IInterface {
 public:
  static constexpr Guid kIid = kIidProcessor;
  virtual std::string Name() const = 0;
};

class FakeProcessor : public IFakeProcessor {
 public:
  explicit FakeProcessor(std::string name) : name_(std::move(name)) {}
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IFakeProcessor>(iid); }
  std::string Name() const override { return name_; }

 private:
  std::string name_;
};

class FakeHandler : public IFakeHandler {
 public:
  // Like the engine's handlers, it asks for its processor while it is built.
  FakeHandler(std::string name, TPackageHanderFactory& factory) : name_(std::move(name)) {
    std::shared_ptr<IInterface> p;
    // Without a processor, processor_ stays empty and ProcessorName reports none.
    if (factory.GetProcessor(p)) processor_ = std::dynamic_pointer_cast<IFakeProcessor>(p);
  }
  bool Implements(const Guid& iid) const override { return ImplementsAnyOf<IFakeHandler>(iid); }
  std::string Name() const override { return name_; }
  std::string ProcessorName() const override { return processor_ ? processor_->Name() : "none"; }

 private:
  std::string name_;
  std::shared_ptr<IFakeProcessor> processor_;
};

class HandlerFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* handlers[] = {"TInstallHander", "TUnInstallHander", "TUpgradeHander", "TMakerInstallHander"};
    const char* processors[] = {"TInstallProcessor", "TUnInstallProcessor", "TUpgradeProcessor", "TMakerProcessor"};
    // Kinds 1 to 4 each get one handler creator and one processor creator, eight records in all.
    for (uint8_t kind = 1; kind <= 4; ++kind) {
      std::string name = handlers[kind - 1];
      factory_.RegisterCreator(kind, kIidPackagesHandler,
                               [this, name] { return std::make_shared<FakeHandler>(name, factory_); });
    }
    for (uint8_t kind = 1; kind <= 4; ++kind) {
      std::string name = processors[kind - 1];
      factory_.RegisterCreator(kind, kIidProcessor, [name] { return std::make_shared<FakeProcessor>(name); });
    }
  }
  // The kind is set first; GetHandler then builds a handler whose constructor fetches the
  // processor of that same kind.
  std::shared_ptr<IFakeHandler> Handler(uint8_t kind) {
    factory_.SetKind(kind);
    std::shared_ptr<IInterface> out;
    if (!factory_.GetHandler(out)) return nullptr;
    return std::dynamic_pointer_cast<IFakeHandler>(out);
  }

  TSysFactoryManager manager_;
  TPackageHanderFactory factory_{manager_};
};

TEST_F(HandlerFactoryTest, KindSelectsHandlerAndProcessorTogether) {
  struct Step {
    uint8_t kind;
    const char* handler;
    const char* processor;
  };
  // Returning to kind 1 after kind 2 checks that a switch of kind can be reversed.
  const Step steps[] = {{1, "TInstallHander", "TInstallProcessor"},
                        {2, "TUnInstallHander", "TUnInstallProcessor"},
                        {1, "TInstallHander", "TInstallProcessor"},
                        {3, "TUpgradeHander", "TUpgradeProcessor"}};
  for (const auto& s : steps) {
    auto h = Handler(s.kind);
    ASSERT_TRUE(h) << int(s.kind);
    EXPECT_EQ(h->Name(), s.handler);
    EXPECT_EQ(h->ProcessorName(), s.processor);
  }
  // At most one factory per identifier is registered at a time.
  EXPECT_EQ(manager_.Factories().Count(), 2);
  int registered = 0;
  // Only the two records of the current kind report themselves registered.
  for (const auto& r : factory_.Records()) registered += r->GetRegistered() ? 1 : 0;
  EXPECT_EQ(registered, 2);
}

TEST_F(HandlerFactoryTest, EachRequestGivesANewInstance) {
  auto a = Handler(1);
  auto b = Handler(1);
  ASSERT_TRUE(a && b);
  // A creator runs on every request, so no instance is shared.
  EXPECT_NE(a.get(), b.get());
}

TEST_F(HandlerFactoryTest, RegisteringTheSamePairTwiceKeepsTheFirstCreator) {
  // The duplicate pair is not added: eight records stay, and kind 1 still builds the first
  // handler.
  factory_.RegisterCreator(1, kIidPackagesHandler,
                           [this] { return std::make_shared<FakeHandler>("Other", factory_); });
  EXPECT_EQ(factory_.Records().size(), 8u);
  EXPECT_EQ(Handler(1)->Name(), "TInstallHander");
}

TEST_F(HandlerFactoryTest, KindWithoutRecordKeepsTheLastActiveCreator) {
  TSysFactoryManager emptyManager;
  TPackageHanderFactory empty(emptyManager);
  // A factory that never had an active creator cannot answer any kind.
  empty.SetKind(9);
  std::shared_ptr<IInterface> out;
  EXPECT_FALSE(empty.GetHandler(out));  // never any creator active
  EXPECT_FALSE(out);

  EXPECT_EQ(Handler(2)->Name(), "TUnInstallHander");
  // Kind 9 has no record, so the creators active for kind 2 stay in use.
  EXPECT_EQ(Handler(9)->Name(), "TUnInstallHander");
}

TEST(FactoryManager, MissListThenRegistrationWithoutRescan) {
  TSysFactoryManager manager;
  TSysService service(manager);
  std::shared_ptr<IInterface> out;
  // The first miss scans and records the identifier in the miss list, printed as its registry
  // form.
  EXPECT_EQ(service.QueryInterface(kIidProcessor, out), kENoInterface);
  EXPECT_FALSE(out);
  EXPECT_EQ(manager.MissList(), (std::vector<std::string>{"{E812B450-6669-4EAE-A3FD-A3AE71DAF7AA}"}));
  EXPECT_EQ(manager.ScanCount(), 1);
  EXPECT_EQ(service.QueryInterface(kIidProcessor, out), kENoInterface);
  EXPECT_EQ(manager.ScanCount(), 1);  // the miss list answered

  // Registering removes the identifier from the miss list, so the next query finds the new factory
  // without a rescan.
  RegisterNewFactory<TIntfFactory>(manager, kIidProcessor,
                                   [] { return std::make_shared<FakeProcessor>("P"); });
  EXPECT_TRUE(manager.MissList().empty());
  EXPECT_EQ(service.QueryInterface(kIidProcessor, out), kSOk);
  ASSERT_TRUE(out);
  EXPECT_EQ(std::dynamic_pointer_cast<IFakeProcessor>(out)->Name(), "P");
  EXPECT_EQ(manager.ScanCount(), 1);  // the cache answered
  EXPECT_TRUE(manager.HasFactory(kIidProcessor));

  // The service answers IInterface itself.
  EXPECT_EQ(service.QueryInterface(kIidInterface, out), kSOk);
  EXPECT_EQ(out.get(), static_cast<IInterface*>(&service));
}

TEST(FactoryManager, ReplacingAndUnregisteringFactories) {
  TSysFactoryManager manager;
  TSysService service(manager);
  RegisterNewFactory<TIntfFactory>(manager, kIidProcessor, [] { return std::make_shared<FakeProcessor>("old"); });
  EXPECT_EQ(service.Query<IFakeProcessor>()->Name(), "old");
  // Registering the same identifier again replaces the factory, and the next query builds from the
  // new one.
  RegisterNewFactory<TIntfFactory>(manager, kIidProcessor, [] { return std::make_shared<FakeProcessor>("new"); });
  EXPECT_EQ(manager.Factories().Count(), 1);
  EXPECT_EQ(service.Query<IFakeProcessor>()->Name(), "new");  // the cache forgot the old one

  // Unregistering by factory returns it; removing again by identifier finds nothing and gives -1.
  auto gone = manager.UnregisterFactory(manager.FindFactory(kIidProcessor));
  ASSERT_TRUE(gone);
  EXPECT_EQ(manager.Factories().Count(), 0);
  EXPECT_FALSE(service.Query<IFakeProcessor>());
  EXPECT_EQ(manager.UnregisterFactoryByIid(kIidProcessor), -1);
}

TEST(FactoryManager, CreatorOfTheWrongInterfaceGivesTheNotFoundText) {
  platform::testing::TempPrefix prefix;  // the failure is logged
  SetLogProgramPath("C:\\Install.exe");
  TSysFactoryManager manager;
  TSysService service(manager);
  // The creator's object does not implement the requested interface, so the query fails with the
  // not-found text naming the GUID.
  RegisterNewFactory<TIntfFactory>(manager, kIidPackagesHandler,
                                   [] { return std::make_shared<FakeProcessor>("not a handler"); });
  std::shared_ptr<IInterface> out;
  std::string error;
  EXPECT_EQ(service.QueryInterface(kIidPackagesHandler, out, &error), kENoInterface);
  EXPECT_FALSE(out);
  EXPECT_EQ(error, "未找到{618F5927-B73A-4C72-82C2-431C396F8F7E}接口！");

  RegisterNewFactory<TIntfFactory>(manager, kIidPackagesHandler,
                                   []() -> std::shared_ptr<IInterface> { throw std::runtime_error("创建失败"); });
  EXPECT_EQ(service.QueryInterface(kIidPackagesHandler, out, &error), kENoInterface);
  EXPECT_EQ(error, "创建失败");
  SetLogProgramPath("");
}

TEST(FactoryManager, ProcessWideObjectsAreOne) {
  // Each accessor returns the same object on every call.
  EXPECT_EQ(&FactoryManager(), &FactoryManager());
  EXPECT_EQ(&PackageHanderFactory(), &PackageHanderFactory());
  std::shared_ptr<IInterface> out;
  // Nothing is registered in the test program's registry for kind 7.
  EXPECT_FALSE(GetPackagesHandler(7, out));
  EXPECT_EQ(PackageHanderFactory().Kind(), 7);
}

}  // namespace
}  // namespace install
