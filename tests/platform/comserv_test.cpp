#include <gtest/gtest.h>

#include "platform/com/comobj.h"
#include "platform/com/comserv.h"
#include "platform/win/registry.h"
#include "plain_com_class.h"

using namespace com;

namespace {

std::string readValue(const std::string& key, const std::string& name = "") {
    win::TRegistry r(win::KEY_READ);
    r.SetRootKey(win::HKEY_CLASSES_ROOT);
    if (!r.OpenKeyReadOnly(key)) return "<missing key>";
    if (!r.ValueExists(name)) return "<missing value>";
    return r.ReadString(name);
}

class PlainComServer : public ::testing::Test {
protected:
    void SetUp() override {
        win::SetRegistryMode(win::RegistryMode::InMemory);
        win::ClearMemoryRegistry();
    }
    void TearDown() override { win::ClearMemoryRegistry(); }
    const std::string classKey = "\\CLSID\\" + GUIDToString(qztest::CLSID_Counter);
};

// The test suite's own class: no form, no type library, registered and created through the
// library's exports and the registry alone.
TEST_F(PlainComServer, RegistersCreatesAndUnregistersAPlainClass) {
    TLibrary lib(QZ_PLAIN_COM_SERVER);
    auto reg = reinterpret_cast<DllRegisterServerFn>(lib.Symbol("DllRegisterServer"));
    auto unreg = reinterpret_cast<DllRegisterServerFn>(lib.Symbol("DllUnregisterServer"));
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(lib.Symbol("DllCanUnloadNow"));
    ASSERT_TRUE(reg && unreg && canUnload);

    ASSERT_EQ(reg(), S_OK);
    EXPECT_EQ(readValue(classKey), "Plain counter object");
    EXPECT_EQ(readValue(classKey + "\\InprocServer32"), rtl::ExpandFileName(QZ_PLAIN_COM_SERVER));
    EXPECT_EQ(readValue(classKey + "\\InprocServer32", "ThreadingModel"), "Both");
    // Nothing of a control: no Control, MiscStatus or type library keys.
    EXPECT_EQ(readValue(classKey + "\\Control"), "<missing key>");
    EXPECT_EQ(readValue(classKey + "\\MiscStatus"), "<missing key>");
    EXPECT_EQ(readValue(classKey + "\\TypeLib"), "<missing key>");

    {
        ComPtr<qztest::ICounter> counter;
        ASSERT_EQ(CoCreateInstance(qztest::CLSID_Counter, nullptr, qztest::IID_ICounter, counter.putVoid()), S_OK);
        int32_t v = 0;
        ASSERT_EQ(counter->Next(&v), S_OK);
        EXPECT_EQ(v, 1);
        ASSERT_EQ(counter->Next(&v), S_OK);
        EXPECT_EQ(v, 2);
        EXPECT_EQ(counter->Next(nullptr), E_POINTER);
        EXPECT_EQ(canUnload(), S_FALSE);  // an object is alive

        // A second object is a new one, and an interface the class lacks is refused.
        ComPtr<qztest::ICounter> other;
        ASSERT_EQ(CoCreateInstance(qztest::CLSID_Counter, nullptr, qztest::IID_ICounter, other.putVoid()), S_OK);
        ASSERT_EQ(other->Next(&v), S_OK);
        EXPECT_EQ(v, 1);
        ComPtr<IUnknown> none;
        EXPECT_EQ(CoCreateInstance(qztest::CLSID_Counter, nullptr, IID_IDispatch, none.putVoid()), E_NOINTERFACE);
        EXPECT_EQ(CoCreateInstance(qztest::CLSID_Counter, counter.get(), qztest::IID_ICounter, none.putVoid()),
                  CLASS_E_NOAGGREGATION);
    }
    EXPECT_EQ(canUnload(), S_OK);

    // The factory holds the server while it is locked.
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(qztest::CLSID_Counter, IID_IClassFactory, factory.putVoid()), S_OK);
    EXPECT_EQ(factory->LockServer(1), S_OK);
    EXPECT_EQ(canUnload(), S_FALSE);
    EXPECT_EQ(factory->LockServer(0), S_OK);
    EXPECT_EQ(canUnload(), S_OK);
    factory = {};

    ComPtr<IUnknown> other;
    EXPECT_EQ(CoGetClassObject(StringToGUID("{0A7E57FF-51A3-4E2B-9C1D-7E57E57E5711}"), IID_IClassFactory,
                               other.putVoid()), REGDB_E_CLASSNOTREG);

    ASSERT_EQ(unreg(), S_OK);
    EXPECT_EQ(readValue(classKey), "<missing key>");
    ComPtr<qztest::ICounter> gone;
    EXPECT_EQ(CoCreateInstance(qztest::CLSID_Counter, nullptr, qztest::IID_ICounter, gone.putVoid()),
              REGDB_E_CLASSNOTREG);
}

// A server in this process: a class it does not serve, and a registration that fails
// because an active control needs what a plain class does not.
TEST_F(PlainComServer, ServerAnswersOnlyItsOwnClasses) {
    TComServer server("/lib/plain.so");
    TComObjectFactory factory(server, nullptr, qztest::CLSID_Counter, "Counter", "Counter",
                              TThreadingModel::tmSingle);
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(server.GetClassObject(qztest::IID_ICounter, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(server.GetClassObject(qztest::CLSID_Counter, IID_IClassFactory, &p), S_OK);
    EXPECT_EQ(p, static_cast<IClassFactory*>(&factory));
    // No creator: creating fails with a result, not an exception.
    void* obj = nullptr;
    EXPECT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, &obj), E_UNEXPECTED);
    EXPECT_EQ(obj, nullptr);

    ASSERT_EQ(server.RegisterServer(), S_OK);
    EXPECT_EQ(readValue(classKey + "\\InprocServer32"), "/lib/plain.so");
    EXPECT_EQ(readValue(classKey + "\\InprocServer32", "ThreadingModel"), "<missing value>");  // single
    ASSERT_EQ(server.UnregisterServer(), S_OK);
    EXPECT_EQ(readValue(classKey), "<missing key>");
}

}  // namespace
