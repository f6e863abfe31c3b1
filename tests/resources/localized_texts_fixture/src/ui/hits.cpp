// A count built in pieces and a raw message, which the check reports; "件" + n in a comment is not code.
std::string count(long n) {
    return std::to_string(n) + "件";
}
void said(Store& store) { store.statusMessage = "保存しました"; }
std::string counted(long n) { return localizedFormat("%lld件", {n}); }
void run(Call call, std::string fallback, Done done);
void removed(Call call) { run(call, "外せませんでした", {}); }
void renamed(Call call) { run(call, localized("変えられませんでした"), {}); }
