#pragma once
// The "KI" tab: AI on or off, the provider and its section, the API key of
// the chosen cloud service in the system's key store, the cloud consent, the
// image limit and the connection test.
#include "app/views/SettingsForm.hpp"
#include "kit/records/ScanOptions.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QThreadPool;
class QToolButton;

namespace kestrava {
class KeyStore;
}

namespace kestrava::app {

class AppModel;
class KeyStatusMark;
class OneShotTimer;

class AISettingsView : public SettingsPage {
    Q_OBJECT

  public:
    static constexpr std::int64_t kMinimumImages = 10;
    static constexpr std::int64_t kMaximumImages = 500;
    static constexpr std::int64_t kImageStep = 10;
    /// How long the tab waits for the key store before it says that it does
    /// not answer and lets the user go on.
    static constexpr std::chrono::seconds kKeyStoreTimeout{10};

    explicit AISettingsView(AppModel& model, QWidget* parent = nullptr);
    /// Waits a moment for a key-store call still under way; a call that takes
    /// longer (a keyring that does not answer) ends on its own, and its answer
    /// is dropped.
    ~AISettingsView() override;

    /// "Höchstens " + the limit + " Aufrufe pro Prüfung".
    static QString limitLabel(std::int64_t limit);
    /// The limit after one step of the stepper up or down: never below 10 or
    /// above 500 by its own buttons.
    static std::int64_t steppedLimit(std::int64_t limit, int direction);

    /// Whether a stored key is shown as present ("gespeichert").
    bool hasKey() const { return m_hasKey; }
    /// The last message of the key store, if any.
    const std::optional<QString>& keyMessage() const { return m_keyMessage; }
    /// Whether a call to the key store is under way.
    bool isWaitingForKeyStore() const { return m_pendingKeyCalls > 0; }

  signals:
    /// The answer of the key store to a load or a save has been shown, or
    /// that it has not answered in time.
    void keyStateChanged();

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    SettingsSection* buildProcessingSection();
    SettingsSection* buildLocalSection();
    SettingsSection* buildOllamaSection();
    SettingsSection* buildCloudSection();
    SettingsSection* buildConnectionSection();

    /// Shows the model's options, consent and test state; writes nothing. A
    /// changed provider reloads the key.
    void refresh();
    void refreshCloudSection(AIProviderKind provider);
    void refreshKeyControls();
    /// Reads the chosen cloud service's key from the key store.
    void loadKey();
    /// Stores the trimmed key of the field for the chosen cloud service; the
    /// empty text removes the stored key.
    void saveKey();
    /// Runs `call` on the key store's thread and hands its answer to `done`
    /// on the main thread, unless a newer load or save was asked for since.
    template <class Result>
    void callKeyStore(std::function<Result(KeyStore*)> call, std::function<void(Result)> done);
    /// The newest call has had no answer in time: the tab says so and takes
    /// input again; the stored key is unknown until an answer comes.
    void keyStoreSilent();

    /// The text field of a provider's server address or model, by provider.
    using TextField = std::string ScanOptions::*;
    void bindText(QLineEdit* edit, std::function<TextField()> field);

    /// Whether the view still takes answers; a call's thread posts its
    /// answer only under the lock, and the view closes it when it goes.
    struct AnswerGuard;

    AppModel& m_model;
    // Key state of the chosen cloud service; the key itself is only in the field.
    bool m_hasKey = false;
    std::optional<QString> m_keyMessage;
    bool m_keyMessageIsFailure = false;
    std::uint64_t m_keyGeneration = 0;
    int m_pendingKeyCalls = 0;
    bool m_loadingKey = false;
    /// The newest call has not been answered in time.
    bool m_keyStoreSilent = false;
    std::unique_ptr<OneShotTimer> m_keyStoreTimer;
    std::optional<AIProviderKind> m_shownProvider;
    // One thread, so that the calls reach the key store in the order made.
    // On the heap: a call stuck in the keyring may outlive the view.
    QThreadPool* m_keyStoreThread;
    std::shared_ptr<AnswerGuard> m_answers;

    QCheckBox* m_aiEnabled;
    QComboBox* m_provider;
    QWidget* m_enabledRows;
    QCheckBox* m_categorize;
    QCheckBox* m_unlimited;
    QLabel* m_unlimitedNote;
    QWidget* m_limitRow;
    QLabel* m_limitLabel;
    QToolButton* m_fewer;
    QToolButton* m_more;
    QLabel* m_costNote;

    SettingsSection* m_localSection;
    SettingsSection* m_ollamaSection;
    QLineEdit* m_ollamaURL;
    QLineEdit* m_ollamaModel;

    SettingsSection* m_cloudSection;
    QLabel* m_keyLabel;
    QLineEdit* m_keyField;
    QPushButton* m_saveKey;
    QPushButton* m_deleteKey;
    KeyStatusMark* m_keyStatus;
    CaptionLabel* m_keyMessageLabel;
    QCheckBox* m_consent;
    QLabel* m_automaticNote;
    QToolButton* m_details;
    QWidget* m_detailRows;
    QLineEdit* m_baseURL;
    QLabel* m_modelLabel;
    QLineEdit* m_cloudModel;

    QPushButton* m_test;
    CaptionLabel* m_testMessage;
    QLabel* m_testHint;
};

} // namespace kestrava::app
