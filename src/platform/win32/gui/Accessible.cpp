// Our windows' accessible objects: the system's own object for each window, with the name the
// form gives it and, for the log, its text as a screen reader reads it.
#include "Accessible.h"

#include <atomic>
#include <new>
#include <string>

#include "gui/Controls.h"

using gui_detail::Widen;

namespace gui_detail {
namespace {

const wchar_t kNameProperty[] = L"udpchat.name";          // the accessible name, a std::wstring*
const wchar_t kNamedProcProperty[] = L"udpchat.namedproc";  // the window procedure it wraps
const wchar_t kTextProperty[] = L"udpchat.readable";         // a TReadableText*

bool IsSelf(const VARIANT& child) { return child.vt == VT_I4 && child.lVal == CHILDID_SELF; }

// The system's own accessible object for a window, with the name and the readable text it was
// given: everything else a screen reader asks (place, children, which window) is the system's
// answer. The text is looked up at each question, so an object that outlives its window asks
// the system's object, which knows the window has gone.
class WindowAccessible final : public IAccessible {
public:
    WindowAccessible(IAccessible* inner, HWND window, const std::wstring* name)
        : FInner(inner), FWindow(window), FHasName(name != nullptr), FName(name ? *name : std::wstring()) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) || IsEqualIID(iid, __uuidof(IAccessible))) {
            *out = static_cast<IAccessible*>(this);
            AddRef();
            return S_OK;
        }
        // Which window, and the children: the system's object answers for its window.
        if (IsEqualIID(iid, __uuidof(IOleWindow)) || IsEqualIID(iid, __uuidof(IEnumVARIANT))) return FInner->QueryInterface(iid, out);
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++FReferences); }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --FReferences;
        if (left == 0) delete this;
        return ULONG(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override { return FInner->GetTypeInfoCount(count); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) override {
        return FInner->GetTypeInfo(index, locale, info);
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) override {
        return FInner->GetIDsOfNames(iid, names, count, locale, ids);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID iid, LCID locale, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO* exception, UINT* argument) override {
        return FInner->Invoke(id, iid, locale, flags, params, result, exception, argument);
    }

    HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override {
        if (!name) return E_POINTER;
        if (IsSelf(child) && FHasName) {
            *name = SysAllocString(FName.c_str());
            return *name ? S_OK : E_OUTOFMEMORY;
        }
        return FInner->get_accName(child, name);
    }

    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return FInner->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return FInner->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override { return FInner->get_accChild(child, out); }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override {
        TReadableText* text = IsSelf(child) ? Readable() : nullptr;
        if (!text) return FInner->get_accValue(child, value);
        if (!value) return E_POINTER;
        *value = nullptr;
        // The text belongs to the window's thread, where COM brings calls from other apartments.
        if (GetWindowThreadProcessId(FWindow, nullptr) != GetCurrentThreadId()) return RPC_E_WRONG_THREAD;
        return text->ReadText(value);
    }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return FInner->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override {
        if (!IsSelf(child) || !Readable()) return FInner->get_accRole(child, role);
        if (!role) return E_POINTER;
        VariantInit(role);
        role->vt = VT_I4;
        role->lVal = ROLE_SYSTEM_TEXT;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override {
        if (!IsSelf(child) || !Readable()) return FInner->get_accState(child, state);
        if (!state) return E_POINTER;
        // The window's own state (hidden, disabled, focused), as a read-only text that takes focus.
        VARIANT inner;
        VariantInit(&inner);
        const bool known = SUCCEEDED(FInner->get_accState(child, &inner)) && inner.vt == VT_I4;
        long flags = known ? inner.lVal : 0;
        VariantClear(&inner);
        flags |= STATE_SYSTEM_READONLY | STATE_SYSTEM_FOCUSABLE;
        if (GetFocus() == FWindow) flags |= STATE_SYSTEM_FOCUSED;
        VariantInit(state);
        state->vt = VT_I4;
        state->lVal = flags;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override { return FInner->get_accHelp(child, help); }
    HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, long* topic) override {
        return FInner->get_accHelpTopic(file, child, topic);
    }
    HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* keys) override {
        return FInner->get_accKeyboardShortcut(child, keys);
    }
    HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* child) override { return FInner->get_accFocus(child); }
    HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* children) override { return FInner->get_accSelection(children); }
    HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override {
        return FInner->get_accDefaultAction(child, action);
    }
    HRESULT STDMETHODCALLTYPE accSelect(long flags, VARIANT child) override { return FInner->accSelect(flags, child); }
    HRESULT STDMETHODCALLTYPE accLocation(long* left, long* top, long* width, long* height, VARIANT child) override {
        return FInner->accLocation(left, top, width, height, child);
    }
    HRESULT STDMETHODCALLTYPE accNavigate(long direction, VARIANT start, VARIANT* end) override {
        return FInner->accNavigate(direction, start, end);
    }
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return FInner->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return FInner->accDoDefaultAction(child); }
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return FInner->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override { return FInner->put_accValue(child, value); }

private:
    ~WindowAccessible() { FInner->Release(); }
    TReadableText* Readable() const { return static_cast<TReadableText*>(GetPropW(FWindow, kTextProperty)); }

    IAccessible* FInner;
    HWND FWindow;
    bool FHasName;
    std::wstring FName;
    std::atomic<long> FReferences{1};
};

// Wraps a named control's window procedure: screen readers ask for the control's object with
// WM_GETOBJECT, and get the system's object under the given name.
LRESULT CALLBACK NamedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto inner = reinterpret_cast<WNDPROC>(GetPropW(window, kNamedProcProperty));
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT)
        if (const LRESULT object = AccessibleObjectOf(window, wParam)) return object;
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inner));
        RemovePropW(window, kNamedProcProperty);
        delete static_cast<std::wstring*>(RemovePropW(window, kNameProperty));
    }
    return CallWindowProcW(inner, window, message, wParam, lParam);
}

}  // namespace

void SetReadableText(HWND window, TReadableText* text) {
    if (text) SetPropW(window, kTextProperty, text);
    else RemovePropW(window, kTextProperty);
}

LRESULT AccessibleObjectOf(HWND window, WPARAM wParam) {
    // Handing an object out goes through COM, which this thread then needs.
    thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    (void)com;
    IAccessible* standard = nullptr;
    if (FAILED(CreateStdAccessibleObject(window, OBJID_CLIENT, __uuidof(IAccessible), reinterpret_cast<void**>(&standard))))
        return 0;
    WindowAccessible* object = nullptr;
    try {
        object = new WindowAccessible(standard, window, static_cast<const std::wstring*>(GetPropW(window, kNameProperty)));
    } catch (const std::bad_alloc&) {
        standard->Release();
        return 0;
    }
    const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, object);
    object->Release();
    return result;
}

}  // namespace gui_detail

void TControl::SetAccessibleName(const std::string& name) {
    using namespace gui_detail;
    HWND window = HwndOf(this);
    delete static_cast<std::wstring*>(RemovePropW(window, kNameProperty));
    SetPropW(window, kNameProperty, new std::wstring(Widen(name)));
    if (!GetPropW(window, kNamedProcProperty)) {
        const LONG_PTR inner = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NamedProc));
        SetPropW(window, kNamedProcProperty, reinterpret_cast<HANDLE>(inner));
    }
}
