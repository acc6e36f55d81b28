// A control's accessible name: the system's own accessible object for its window, under the
// name the form gives it.
#include <atomic>
#include <string>

#include "Win32.h"
#include "gui/Controls.h"

// Interface identifiers by __uuidof: liboleacc's IID_ symbols are imports, not the GUIDs.
#include <oleacc.h>

using gui_detail::Widen;

namespace gui_detail {
namespace {

// Owned by the window's property: SetAccessibleName allocates the string and frees it when the
// name changes, and NamedProc frees the last one at WM_NCDESTROY.
const wchar_t kNameProperty[] = L"udpchat.name";          // the accessible name, a std::wstring*
// Its presence also marks the window as already wrapped, which SetAccessibleName tests before it
// wraps.
const wchar_t kNamedProcProperty[] = L"udpchat.namedproc";  // the window procedure it wraps

// The system's own accessible object for a window, with its name replaced: everything else a
// screen reader asks (role, value, state, place, children) is the system's answer.
class NamedAccessible final : public IAccessible {
public:
    // Takes over the caller's reference on inner without adding one; the destructor gives it back.
    // The name is a copy, so an object a reader still holds keeps its old name after a rename.
    NamedAccessible(IAccessible* inner, std::wstring name) : FInner(inner), FName(std::move(name)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualIID(iid, __uuidof(IUnknown)) || IsEqualIID(iid, __uuidof(IDispatch)) || IsEqualIID(iid, __uuidof(IAccessible))) {
            *out = static_cast<IAccessible*>(this);
            // COM's rule: each pointer handed out carries a reference, which the receiver
            // releases.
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
        // The count is kept in a local because the members are gone after the delete, and the
        // return value still needs it.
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
        // Only the control itself, child id 0 in a VT_I4, gets the form's name; any other child is
        // named by the system's object.
        if (child.vt == VT_I4 && child.lVal == CHILDID_SELF) {
            *name = SysAllocString(FName.c_str());
            // The caller frees the string. An empty name still gives a valid empty string, so null
            // here means that memory ran out.
            return *name ? S_OK : E_OUTOFMEMORY;
        }
        return FInner->get_accName(child, name);
    }

    // From here on calls pass straight through. The wrapper adds no children of its own, so a
    // child id means the same to both objects and needs no translation.
    HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override { return FInner->get_accParent(parent); }
    HRESULT STDMETHODCALLTYPE get_accChildCount(long* count) override { return FInner->get_accChildCount(count); }
    HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** out) override { return FInner->get_accChild(child, out); }
    HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override { return FInner->get_accValue(child, value); }
    HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* text) override {
        return FInner->get_accDescription(child, text);
    }
    HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override { return FInner->get_accRole(child, role); }
    HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override { return FInner->get_accState(child, state); }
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
    // An id in the answer needs no translation either: CHILDID_SELF from the inner object means
    // the same window as it does here.
    HRESULT STDMETHODCALLTYPE accHitTest(long left, long top, VARIANT* child) override {
        return FInner->accHitTest(left, top, child);
    }
    HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override { return FInner->accDoDefaultAction(child); }
    // FName stays as it was, so get_accName goes on giving the form's name for the control itself.
    HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override { return FInner->put_accName(child, name); }
    HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override { return FInner->put_accValue(child, value); }

private:
    // Private, so that the object can end only through Release, never on the stack or by an
    // outside delete.
    ~NamedAccessible() { FInner->Release(); }
    IAccessible* FInner;
    std::wstring FName;
    // Starts at 1 for the creator, which NamedProc drops once the object has been handed over.
    // Atomic, as references may be counted from more than one thread.
    std::atomic<long> FReferences{1};
};

// Wraps a named control's window procedure: screen readers ask for the control's object with
// WM_GETOBJECT, and get the system's object under the given name.
LRESULT CALLBACK NamedProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // Read before anything else, since WM_NCDESTROY removes the property and the call at the end
    // still needs the procedure.
    auto inner = reinterpret_cast<WNDPROC>(GetPropW(window, kNamedProcProperty));
    auto* name = static_cast<std::wstring*>(GetPropW(window, kNameProperty));
    // The cast compares the low 32 bits alone: OBJID_CLIENT is 0xFFFFFFFC, or -4, and an lParam of
    // 0x00000000FFFFFFFC would not equal it at 64 bits. Requests for other objects go on to the
    // wrapped procedure.
    if (message == WM_GETOBJECT && static_cast<LONG>(lParam) == OBJID_CLIENT && name) {
        // Handing an object out goes through COM, which this thread then needs.
        thread_local const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        (void)com;
        IAccessible* standard = nullptr;
        // On failure the message falls through to the wrapped procedure, which answers as if no
        // name were set.
        if (SUCCEEDED(CreateStdAccessibleObject(window, OBJID_CLIENT, __uuidof(IAccessible),
                                                reinterpret_cast<void**>(&standard)))) {
            auto* named = new NamedAccessible(standard, *name);
            // Takes references of its own for the reader. If it fails, the Release below brings
            // the count from 1 to 0 and frees both the wrapper and the system's object.
            const LRESULT result = LresultFromObject(__uuidof(IAccessible), wParam, named);
            named->Release();
            return result;
        }
    }
    // The last message a window gets, so nothing will ask for the name afterwards.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(inner));
        RemovePropW(window, kNamedProcProperty);
        delete static_cast<std::wstring*>(RemovePropW(window, kNameProperty));
    }
    // Through CallWindowProcW, not a direct call: the value SetWindowLongPtrW returned may be a
    // handle that only this function understands.
    return CallWindowProcW(inner, window, message, wParam, lParam);
}

}  // namespace
}  // namespace gui_detail

// Belongs on the window's thread: NamedProc reads the string without a lock, and this frees it.
void TControl::SetAccessibleName(const std::string& name) {
    using namespace gui_detail;
    HWND window = HwndOf(this);
    // On the first call there is no property, and deleting the null it returns does nothing.
    delete static_cast<std::wstring*>(RemovePropW(window, kNameProperty));
    SetPropW(window, kNameProperty, new std::wstring(Widen(name)));
    // Wrapped once only. A second time the previous procedure would be NamedProc itself, and it
    // would call itself without end.
    if (!GetPropW(window, kNamedProcProperty)) {
        const LONG_PTR inner = SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&NamedProc));
        // Must follow before the window handles another message, as NamedProc finds the procedure
        // to call only through this property.
        SetPropW(window, kNamedProcProperty, reinterpret_cast<HANDLE>(inner));
    }
}
