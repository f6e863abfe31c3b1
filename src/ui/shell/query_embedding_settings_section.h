// The Settings window's meaning-search section: which outside service the
// backend uses to turn search terms into vectors, and its API key, entered,
// replaced or deleted through the query-embedding settings store.
#pragma once

#include "embeddings/query_embedding_settings_store.h"
#include "platform/core/signal.h"
#include "ui/shell/settings_form.h"

#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tomelet {

struct QueryEmbeddingSettingsSectionDependencies {
    // Makes the store on first show; the shared backend client's when empty.
    std::function<std::shared_ptr<QueryEmbeddingSettingsStore>()> makeStore;
};

class QueryEmbeddingSettingsSection final : public SettingsSection {
public:
    explicit QueryEmbeddingSettingsSection(QueryEmbeddingSettingsSectionDependencies dependencies = {},
                                           QWidget* parent = nullptr);

    // The status row's title for the store's setting (none: not loaded yet).
    static std::string statusTitle(const std::optional<QueryEmbeddingSettings>& settings);
    // The confirmation time: an ISO 8601 date-time, with or without fractions
    // of a second, in the interface language's medium date and short time in
    // the local time zone; any other text as it stands.
    static std::string validatedAtText(const std::string& validatedAt);

    // The store, made on first show; null before.
    const std::shared_ptr<QueryEmbeddingSettingsStore>& store() const { return store_; }

    QLabel* statusSymbol() const { return symbol_; }
    QLabel* statusTitleLabel() const { return title_; }
    QLabel* validatedAtLabel() const { return validatedAt_; }
    QProgressBar* progress() const { return progress_; }
    QComboBox* servicePicker() const { return picker_; }
    QLineEdit* keyField() const { return key_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* messageLabel() const { return message_; }
    QLabel* explanation() const { return explanation_; }
    // Whether the symbol shows the green check mark (a key is registered).
    bool showsRegisteredSymbol() const { return registeredSymbol_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    QueryEmbeddingSettingsSectionDependencies dependencies_;
    std::shared_ptr<QueryEmbeddingSettingsStore> store_;
    Connection changed_;
    bool registeredSymbol_ = false;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* validatedAt_;
    QProgressBar* progress_;
    QComboBox* picker_;
    QLineEdit* key_;
    QPushButton* save_;
    QPushButton* delete_;
    QLabel* message_;
    QLabel* explanation_;
};

} // namespace tomelet
