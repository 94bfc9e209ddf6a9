// The "KI" tab: provider, API key, cloud consent, image limit and connection test.
#include "app/views/AISettingsView.hpp"

#include "app/model/AppModel.hpp"
#include "app/model/OneShotTimer.hpp"
#include "app/ui/Components.hpp"
#include "kit/ai/Keychain.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QSignalBlocker>
#include <QThreadPool>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

namespace kestrava::app {

namespace {

// How long a view that goes waits for a key-store call under way: long
// enough for an answering keyring, short enough that quitting is not held up.
constexpr int kKeyStoreGraceMs = 250;

// The view need not end in a null character, so its length is passed along; the bytes are read as
// UTF-8.
QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The providers that need an API key. Loading a key, saving one and showing the cloud section all
// depend on this test.
bool isCloud(AIProviderKind provider) {
    return provider == AIProviderKind::deepseek || provider == AIProviderKind::openrouter;
}

// The key-store entry that holds a provider's key. Everything but openrouter maps to the DeepSeek
// entry, so a caller must check isCloud() first, as loadKey() and saveKey() do; otherwise a
// provider without a key would reach that entry.
std::string_view accountFor(AIProviderKind provider) {
    return provider == AIProviderKind::openrouter ? Keychain::kOpenRouterAccount : Keychain::kDeepSeekAccount;
}

// Leading and trailing spaces and tabs removed, line breaks kept: what the
// save button asks of the field before it can be pressed.
QString withoutBlanks(const QString& text) {
    // The kept part is [begin, end). For a space, a tab, "ab c" and a final space, begin stops at
    // 2 and end goes from 7 to 6, so mid(2, 4) returns "ab c" with its inner space.
    qsizetype begin = 0;
    qsizetype end = text.size();
    auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text[begin]))
        ++begin;
    // With nothing but blanks, begin has already reached end, so this loop does not run and the
    // result is empty.
    while (end > begin && blank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// Shows a value of the model in a field without disturbing someone who is typing in it; refresh()
// calls it for each address and model field.
void setTextKeepingCursor(QLineEdit* edit, const QString& text) {
    // Every keystroke writes the options; setting the same text again would
    // move the cursor to the end while the user types.
    if (edit->text() != text) {
        // Showing a value is not an edit, so the field announces nothing while it is set.
        const QSignalBlocker block(edit);
        edit->setText(text);
        // A long address shows its beginning, not its end.
        if (!edit->hasFocus())
            edit->setCursorPosition(0);
    }
}

} // namespace

/// The mark in front of "gespeichert" or "fehlt": a filled circle with a
/// tick, or a ring with an exclamation mark, in the text's colour.
class KeyStatusMark : public QWidget {
  public:
    // Builds the symbol and the text side by side. Both start empty; the setStored() call at the
    // end gives them their first state, so the mark is never shown blank.
    explicit KeyStatusMark(QWidget* parent = nullptr) : QWidget(parent) {
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(5);
        // Three quarters of the body font's line height, in whole pixels: a height of 20 gives 15,
        // one of 17 gives 12. The mark therefore grows with the font.
        m_symbol = new SymbolView(QString(), QFontMetrics(formFont(FormText::body)).height() * 3 / 4,
                                  toneOf(Tone::orange), this);
        m_symbol->setObjectName(QStringLiteral("keyStatusSymbol"));
        m_text = new CaptionLabel(QString(), Tone::orange, this);
        m_text->setWordWrap(false);
        m_text->setObjectName(QStringLiteral("keyStatusText"));
        layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
        layout->addWidget(m_text);
        setStored(false);
    }

    // Switches symbol, text and tone together, so that the three cannot contradict each other.
    void setStored(bool stored) {
        const Tone tone = stored ? Tone::green : Tone::orange;
        m_symbol->setSymbol(stored ? QStringLiteral("checkmark.circle.fill")
                                   : QStringLiteral("exclamationmark.circle"),
                            toneOf(tone));
        m_text->setText(stored ? QStringLiteral("gespeichert") : QStringLiteral("fehlt"));
        m_text->setTone(tone);
        // The symbol and the tone mean nothing to a screen reader, so the mark carries the visible
        // word as its own name.
        setAccessibleName(m_text->text());
    }
    QString text() const { return m_text->text(); }

  private:
    // Keeps the tone rather than a finished colour: the colour is looked up from the palette at
    // each drawing and so follows a change between light and dark.
    static DynamicColor toneOf(Tone tone) {
        return DynamicColor([tone](const QPalette& palette) { return toneColor(tone, palette); });
    }

    SymbolView* m_symbol;
    CaptionLabel* m_text;
};

// --- The tab -----------------------------------------------------------------------------------

struct AISettingsView::AnswerGuard {
    // Guards `open` between the main thread and the key-store thread. Each call holds its own
    // shared pointer to the guard, so the mutex is still there when a slow call returns after the
    // view has gone.
    std::mutex mutex;
    // Goes to false once, in the destructor, and never back. A worker that finds it false must not
    // touch the view.
    bool open = true;
};

// The number is written without grouping: 1000 gives "Höchstens 1000 Aufrufe pro Prüfung".
QString AISettingsView::limitLabel(std::int64_t limit) {
    return QStringLiteral("Höchstens %1 Aufrufe pro Prüfung").arg(limit);
}

// The limit after one press of a step button; a positive direction goes up, anything else down. A
// value already at or past the bound it is heading for is returned unchanged, so a saved limit
// above the maximum is not lowered by "more". Heading back inside, the clamp brings such a value
// within the bounds at once.
std::int64_t AISettingsView::steppedLimit(std::int64_t limit, int direction) {
    if (direction > 0)
        return limit >= kMaximumImages ? limit
                                       : std::clamp(limit + kImageStep, kMinimumImages, kMaximumImages);
    // The mirror case: at or below the minimum the value stays, and a step that would pass the
    // minimum lands exactly on it.
    return limit <= kMinimumImages ? limit : std::clamp(limit - kImageStep, kMinimumImages, kMaximumImages);
}

// The pool is made without a parent on purpose of its lifetime: a QThreadPool waits for its
// threads when it is destroyed, so as a child it would hold up the view's end for as long as a
// keyring stays silent. The destructor decides whether it is deleted.
AISettingsView::AISettingsView(AppModel& model, QWidget* parent)
    : SettingsPage(parent), m_model(model), m_keyStoreThread(new QThreadPool),
      m_answers(std::make_shared<AnswerGuard>()) {
    setObjectName(QStringLiteral("settings-ai"));
    // One thread makes the calls run in the order they were asked for. A load requested after a
    // save therefore reads what that save left behind.
    m_keyStoreThread->setMaxThreadCount(1);
    auto silent = [this] { keyStoreSilent(); };
    const OneShotTimerFactory& makeTimer = m_model.services().makeTimer;
    // The services may bring their own timer; without one a Qt timer is used. Either way it ends
    // in keyStoreSilent().
    m_keyStoreTimer = makeTimer ? makeTimer(silent) : makeQtOneShotTimer(silent);

    addSection(buildProcessingSection());
    m_localSection = buildLocalSection();
    m_ollamaSection = buildOllamaSection();
    m_cloudSection = buildCloudSection();
    addSection(m_localSection);
    addSection(m_ollamaSection);
    addSection(m_cloudSection);
    addSection(buildConnectionSection());
    finish();

    // Every change takes the same way back: a control writes to the model, the model announces it,
    // and refresh() shows the result.
    connect(&m_model, &AppModel::optionsChanged, this, &AISettingsView::refresh);
    connect(&m_model, &AppModel::cloudConsentChanged, this, &AISettingsView::refresh);
    connect(&m_model, &AppModel::isTestingAIChanged, this, &AISettingsView::refresh);
    connect(&m_model, &AppModel::aiTestMessageChanged, this, &AISettingsView::refresh);
    connect(&m_model, &AppModel::aiTestSucceededChanged, this, &AISettingsView::refresh);
    // Needs the widgets of all sections, so it comes after they are built. It does not ask for the
    // key yet, since no provider has been shown before; the first showEvent() does that.
    refresh();
}

AISettingsView::~AISettingsView() {
    // From here on no answer is posted to this view; one posted already is
    // dropped with it. A call not yet begun is dropped too.
    {
        // This waits at most for an answer being posted, not for the keyring: a worker takes the
        // lock only after its key-store call has returned.
        const std::lock_guard lock(m_answers->mutex);
        m_answers->open = false;
    }
    m_keyStoreThread->clear();
    // A call stuck in a locked or silent keyring keeps its thread and pool
    // until it returns; the key store it uses lives as long as the process.
    if (m_keyStoreThread->waitForDone(kKeyStoreGraceMs))
        delete m_keyStoreThread;
}

SettingsSection* AISettingsView::buildProcessingSection() {
    auto* section = new SettingsSection(QStringLiteral("KI-Verarbeitung"));
    m_aiEnabled = new CheckBox(QStringLiteral("KI verwenden"));
    m_aiEnabled->setObjectName(QStringLiteral("aiEnabled"));
    section->addRow(m_aiEnabled);
    m_provider = new QComboBox;
    m_provider->setObjectName(QStringLiteral("aiProvider"));
    // Each entry carries the provider's raw value as its data. Selection and lookup go by that
    // value, so the order and the titles of the entries can change freely.
    for (AIProviderKind kind : AIProviderKind::allCases())
        m_provider->addItem(qt(kind.title()), qt(kind.rawValue()));
    section->addRow(QStringLiteral("Anbieter"), m_provider);

    // The rows that matter only with the AI switched on share one container, so refresh() hides
    // them with a single call. The visibility set on the single rows still applies inside it.
    m_enabledRows = new QWidget;
    auto* rows = new QVBoxLayout(m_enabledRows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(SettingsSection::kRowSpacing);
    m_categorize = new CheckBox(QStringLiteral("Kategorien für Ordner nutzen"));
    m_categorize->setObjectName(QStringLiteral("categorizeWithAI"));
    m_unlimited = new CheckBox(QStringLiteral("Unbegrenzt: alle Bilder analysieren"));
    m_unlimited->setObjectName(QStringLiteral("aiUnlimited"));
    m_unlimitedNote =
        new CaptionLabel(QStringLiteral("Unbegrenzt: Alle ausgewählten Bilder werden nacheinander "
                                        "analysiert. Die Prüfung lässt sich jederzeit abbrechen."));
    m_unlimitedNote->setObjectName(QStringLiteral("unlimitedNote"));
    m_limitRow = new QWidget;
    auto* limit = new QHBoxLayout(m_limitRow);
    limit->setContentsMargins(0, 0, 0, 0);
    m_limitLabel = new QLabel;
    m_limitLabel->setObjectName(QStringLiteral("aiMaxImagesLabel"));
    m_fewer = new QToolButton;
    m_fewer->setObjectName(QStringLiteral("aiMaxImagesFewer"));
    m_fewer->setText(QStringLiteral("−"));
    m_fewer->setAccessibleName(QStringLiteral("Weniger Aufrufe"));
    m_fewer->setToolTip(QStringLiteral("Weniger Aufrufe"));
    m_fewer->setFocusPolicy(Qt::StrongFocus);
    // Holding the button down repeats the click, each one reading the limit afresh, until
    // refresh() disables the button at the bound.
    m_fewer->setAutoRepeat(true);
    m_more = new QToolButton;
    m_more->setObjectName(QStringLiteral("aiMaxImagesMore"));
    m_more->setText(QStringLiteral("+"));
    m_more->setAccessibleName(QStringLiteral("Mehr Aufrufe"));
    m_more->setToolTip(QStringLiteral("Mehr Aufrufe"));
    m_more->setFocusPolicy(Qt::StrongFocus);
    m_more->setAutoRepeat(true);
    limit->addWidget(m_limitLabel);
    limit->addStretch(1);
    limit->addWidget(m_fewer);
    limit->addWidget(m_more);
    m_costNote = new CaptionLabel(
        QStringLiteral("Hinweis: Bei sehr vielen Bildern können beim Cloud-Anbieter Kosten entstehen."),
        Tone::orange);
    m_costNote->setObjectName(QStringLiteral("costNote"));
    rows->addWidget(m_categorize);
    rows->addWidget(m_unlimited);
    rows->addWidget(m_unlimitedNote);
    rows->addWidget(m_limitRow);
    rows->addWidget(m_costNote);
    section->addRow(m_enabledRows);
    section->addRow(
        new CaptionLabel(QStringLiteral("Ausgeschaltet gibt es keine Netzwerkaufrufe und keine "
                                        "KI-Auswertung. Duplikate und Sortierung laufen immer lokal.")));

    connect(m_aiEnabled, &QCheckBox::toggled, this,
            [this](bool on) { m_model.updateOptions([on](ScanOptions& o) { o.aiEnabled = on; }); });
    // `activated` comes only from a choice by the user, not from refresh() setting the index. Data
    // that names no known provider is ignored.
    connect(m_provider, &QComboBox::activated, this, [this](int index) {
        const auto kind = AIProviderKind::fromRawValue(m_provider->itemData(index).toString().toStdString());
        if (kind)
            m_model.updateOptions([kind](ScanOptions& o) { o.aiProvider = *kind; });
    });
    connect(m_categorize, &QCheckBox::toggled, this,
            [this](bool on) { m_model.updateOptions([on](ScanOptions& o) { o.categorizeWithAI = on; }); });
    connect(m_unlimited, &QCheckBox::toggled, this,
            [this](bool on) { m_model.updateOptions([on](ScanOptions& o) { o.aiUnlimited = on; }); });
    // Starts from the model's current limit, not from the label or a value remembered here. At a
    // bound the step changes nothing, and then nothing is written either.
    auto step = [this](int direction) {
        const std::int64_t next = steppedLimit(m_model.options().aiMaxImages, direction);
        if (next != m_model.options().aiMaxImages)
            m_model.updateOptions([next](ScanOptions& o) { o.aiMaxImages = next; });
    };
    connect(m_fewer, &QToolButton::clicked, this, [step] { step(-1); });
    connect(m_more, &QToolButton::clicked, this, [step] { step(+1); });
    return section;
}

SettingsSection* AISettingsView::buildLocalSection() {
    auto* section = new SettingsSection(QStringLiteral("Lokale Bildanalyse"));
    section->setObjectName(QStringLiteral("localSection"));
    section->addRow(
        new CaptionLabel(QStringLiteral("Szenen, Text und Gesichter werden offline auf diesem Computer "
                                        "erkannt. Kein zusätzliches Modell, kein Schlüssel nötig – der "
                                        "Standard.")));
    return section;
}

SettingsSection* AISettingsView::buildOllamaSection() {
    auto* section = new SettingsSection(QStringLiteral("Ollama"));
    section->setObjectName(QStringLiteral("ollamaSection"));
    m_ollamaURL = new QLineEdit;
    m_ollamaURL->setObjectName(QStringLiteral("ollamaURL"));
    m_ollamaModel = new QLineEdit;
    m_ollamaModel->setObjectName(QStringLiteral("ollamaModel"));
    section->addRow(QStringLiteral("Server"), m_ollamaURL);
    section->addRow(QStringLiteral("Modell"), m_ollamaModel);
    section->addRow(new CaptionLabel(
        QStringLiteral("Die Bilder bleiben auf diesem Computer. Im Terminal einmalig: ollama pull llava.")));
    // The target is given as a function because the cloud fields need one that depends on the
    // provider; here it is the same member each time.
    bindText(m_ollamaURL, [] { return &ScanOptions::ollamaURL; });
    bindText(m_ollamaModel, [] { return &ScanOptions::ollamaModel; });
    return section;
}

SettingsSection* AISettingsView::buildCloudSection() {
    auto* section = new SettingsSection(QStringLiteral("DeepSeek"));
    section->setObjectName(QStringLiteral("cloudSection"));
    m_keyField = new QLineEdit;
    m_keyField->setObjectName(QStringLiteral("apiKey"));
    // Masked; Qt also refuses to copy or cut from a password field.
    m_keyField->setEchoMode(QLineEdit::Password);
    // Asks input methods and on-screen keyboards to treat the text as secret, so that a key is
    // neither shown nor offered as a word later.
    m_keyField->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // The label is kept because refreshCloudSection() renames it; DeepSeek is only the wording
    // until then. The same holds for the section's title.
    m_keyLabel = section->addRow(QStringLiteral("DeepSeek API-Schlüssel"), m_keyField);

    auto* keyRow = new QHBoxLayout;
    keyRow->setSpacing(8);
    m_saveKey = new QPushButton(QStringLiteral("Schlüssel sichern"));
    m_saveKey->setObjectName(QStringLiteral("saveKey"));
    m_deleteKey = new DestructiveButton(QStringLiteral("Schlüssel löschen"));
    m_deleteKey->setObjectName(QStringLiteral("deleteKey"));
    m_keyStatus = new KeyStatusMark;
    m_keyStatus->setObjectName(QStringLiteral("keyStatus"));
    keyRow->addWidget(m_saveKey);
    keyRow->addWidget(m_deleteKey);
    keyRow->addStretch(1);
    keyRow->addWidget(m_keyStatus);
    section->addRow(keyRow);
    m_keyMessageLabel = new CaptionLabel(QString());
    m_keyMessageLabel->setObjectName(QStringLiteral("keyMessage"));
    section->addRow(m_keyMessageLabel);

    m_consent = new CheckBox(QStringLiteral("Cloud-Verarbeitung erlaubt"));
    m_consent->setObjectName(QStringLiteral("cloudConsent"));
    section->addRow(m_consent);
    m_automaticNote = new CaptionLabel(
        QStringLiteral("Nur der API-Schlüssel ist nötig: OpenRouter wählt automatisch das günstigste "
                       "verfügbare Vision-Modell "
                       "(z. B. deepseek/deepseek-v4.1-flash oder google/gemini-2.5-flash)."));
    m_automaticNote->setObjectName(QStringLiteral("automaticNote"));
    section->addRow(m_automaticNote);

    m_details = new QToolButton;
    m_details->setObjectName(QStringLiteral("apiDetails"));
    m_details->setText(QStringLiteral("Erweiterte API-Details"));
    m_details->setCheckable(true);
    m_details->setChecked(false);
    m_details->setArrowType(Qt::RightArrow);
    m_details->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_details->setAutoRaise(true);
    m_details->setFocusPolicy(Qt::StrongFocus);
    section->addRow(m_details);
    // Base address and model, collapsed at first. The container is shown and hidden as a whole by
    // the toggle above it.
    m_detailRows = new QWidget;
    m_detailRows->setObjectName(QStringLiteral("apiDetailRows"));
    auto* details = new QFormLayout(m_detailRows);
    details->setContentsMargins(20, 0, 0, 0);
    details->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_baseURL = new QLineEdit;
    m_baseURL->setObjectName(QStringLiteral("baseURL"));
    m_baseURL->setAccessibleName(QStringLiteral("Server-Adresse"));
    m_cloudModel = new QLineEdit;
    m_cloudModel->setObjectName(QStringLiteral("cloudModel"));
    auto* baseLabel = new QLabel(QStringLiteral("Server-Adresse"));
    baseLabel->setBuddy(m_baseURL);
    m_modelLabel = new QLabel(QStringLiteral("Modell"));
    m_modelLabel->setBuddy(m_cloudModel);
    details->addRow(baseLabel, m_baseURL);
    details->addRow(m_modelLabel, m_cloudModel);
    m_detailRows->setVisible(false);
    section->addRow(m_detailRows);
    section->addRow(
        new CaptionLabel(QStringLiteral("Der Schlüssel liegt im Schlüsselspeicher des Systems, nicht in den "
                                        "Einstellungen. Cloud-KI sendet nur "
                                        "verkleinerte JPEG-Kopien ohne Dateinamen und Aufnahmedaten.")));

    // Connected only after the message label, the buttons and the mark exist, because
    // refreshKeyControls() touches them all.
    connect(m_keyField, &QLineEdit::textChanged, this, &AISettingsView::refreshKeyControls);
    // Return does not go through the button and so ignores whether it is enabled; saveKey()
    // therefore checks for itself whether a load is under way.
    connect(m_keyField, &QLineEdit::returnPressed, this, &AISettingsView::saveKey);
    connect(m_saveKey, &QPushButton::clicked, this, &AISettingsView::saveKey);
    // Deleting is saving an empty field: the field must be cleared first, since saveKey() tells
    // removal from saving by its text.
    connect(m_deleteKey, &QPushButton::clicked, this, [this] {
        m_keyField->clear();
        saveKey();
    });
    connect(m_consent, &QCheckBox::toggled, &m_model, &AppModel::setCloudConsent);
    connect(m_details, &QToolButton::toggled, this, [this](bool open) {
        m_details->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_detailRows->setVisible(open);
    });
    // The two cloud providers share these fields, so the member to write is chosen at each edit
    // from the provider selected at that moment. Fixing it here would send OpenRouter's address
    // into DeepSeek's options after a switch.
    bindText(m_baseURL, [this] {
        return m_model.options().aiProvider == AIProviderKind::openrouter ? &ScanOptions::openrouterBaseURL
                                                                          : &ScanOptions::deepseekBaseURL;
    });
    bindText(m_cloudModel, [this] {
        return m_model.options().aiProvider == AIProviderKind::openrouter ? &ScanOptions::openrouterModel
                                                                          : &ScanOptions::deepseekModel;
    });
    return section;
}

SettingsSection* AISettingsView::buildConnectionSection() {
    auto* section = new SettingsSection(QStringLiteral("Verbindung"));
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_test = new QPushButton(QStringLiteral("Verbindung testen"));
    m_test->setObjectName(QStringLiteral("testAI"));
    m_test->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    m_testMessage = new CaptionLabel(QString(), Tone::green);
    m_testMessage->setObjectName(QStringLiteral("aiTestMessage"));
    // The message comes from a server: shown as text, never as markup.
    m_testMessage->setTextFormat(Qt::PlainText);
    m_testMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(m_test, 0, Qt::AlignTop);
    row->addWidget(m_testMessage, 1);
    section->addRow(row);
    m_testHint = new CaptionLabel(QStringLiteral("Aktiviere die KI, um die Verbindung zu prüfen."));
    m_testHint->setObjectName(QStringLiteral("aiTestHint"));
    section->addRow(m_testHint);
    connect(m_test, &QPushButton::clicked, &m_model, &AppModel::testAI);
    return section;
}

// Connects a field to one text member of the options. `field` is asked on every edit, not once, so
// the same line edit can serve different members.
void AISettingsView::bindText(QLineEdit* edit, std::function<TextField()> field) {
    // Written on every edit by the user, never when the model's value is shown.
    connect(edit, &QLineEdit::textEdited, this, [this, field = std::move(field)](const QString& text) {
        const TextField target = field();
        std::string value = text.toStdString();
        // `value` is captured by reference and moved from, so the change has to be applied within
        // this call, and once.
        m_model.updateOptions([target, &value](ScanOptions& o) { o.*target = std::move(value); });
    });
}

// Brings every control in line with the model. It reads the whole state each time instead of the
// part that changed, so it may be called by any signal and as often as needed.
void AISettingsView::refresh() {
    const ScanOptions& options = m_model.options();
    const AIProviderKind provider = options.aiProvider;
    {
        // Without the blockers, ticking a box here would emit `toggled` and write the options back
        // to the model, which could start another refresh() while the later controls still show
        // old values. The inner scope lifts the blocks as soon as the values are set.
        const QSignalBlocker blockEnabled(m_aiEnabled);
        const QSignalBlocker blockProvider(m_provider);
        const QSignalBlocker blockCategorize(m_categorize);
        const QSignalBlocker blockUnlimited(m_unlimited);
        const QSignalBlocker blockConsent(m_consent);
        m_aiEnabled->setChecked(options.aiEnabled);
        // Finds the entry by raw value; a provider missing from the list gives -1 and leaves the
        // box without a selection.
        m_provider->setCurrentIndex(m_provider->findData(qt(provider.rawValue())));
        m_categorize->setChecked(options.categorizeWithAI);
        m_unlimited->setChecked(options.aiUnlimited);
        m_consent->setChecked(m_model.cloudConsent());
    }
    m_enabledRows->setVisible(options.aiEnabled);
    m_unlimitedNote->setVisible(options.aiUnlimited);
    m_limitRow->setVisible(!options.aiUnlimited);
    m_limitLabel->setText(limitLabel(options.aiMaxImages));
    // The same bounds as in steppedLimit(): a button is disabled exactly when its step would
    // change nothing.
    m_fewer->setEnabled(options.aiMaxImages > kMinimumImages);
    m_more->setEnabled(options.aiMaxImages < kMaximumImages);
    // Costs are a matter of cloud providers without a limit. The note also sits in the container
    // above, so it disappears with the AI switched off.
    m_costNote->setVisible(!provider.isLocal() && options.aiUnlimited);

    m_localSection->setVisible(provider == AIProviderKind::appleVision);
    m_ollamaSection->setVisible(provider == AIProviderKind::ollama);
    m_cloudSection->setVisible(isCloud(provider));
    setTextKeepingCursor(m_ollamaURL, QString::fromStdString(options.ollamaURL));
    setTextKeepingCursor(m_ollamaModel, QString::fromStdString(options.ollamaModel));
    refreshCloudSection(provider);

    const bool testing = m_model.isTestingAI();
    m_test->setText(testing ? QStringLiteral("Prüfe…") : QStringLiteral("Verbindung testen"));
    // Disabled during a test, so that a second one cannot be started from here before the first
    // has reported.
    m_test->setEnabled(!testing && options.aiEnabled);
    const std::optional<QString>& message = m_model.aiTestMessage();
    m_testMessage->setVisible(message.has_value());
    m_testMessage->setText(message.value_or(QString()));
    m_testMessage->setTone(m_model.aiTestSucceeded() ? Tone::green : Tone::orange);
    m_testHint->setVisible(!options.aiEnabled);

    // The key follows the provider. A hidden tab loads it when it is shown.
    const bool providerChanged = m_shownProvider && *m_shownProvider != provider;
    // Stored before loadKey(), so that a further refresh() with the same provider does not load
    // again and replace a key being typed.
    m_shownProvider = provider;
    if (providerChanged && isVisible())
        loadKey();
}

// Fits the shared cloud section to the selected service. For other providers it returns early: the
// section is hidden then, and its texts are set again before it is next shown.
void AISettingsView::refreshCloudSection(AIProviderKind provider) {
    if (!isCloud(provider))
        return;
    const bool automatic = provider == AIProviderKind::openrouter;
    const ScanOptions& options = m_model.options();
    m_cloudSection->setTitle(automatic ? QStringLiteral("OpenRouter") : QStringLiteral("DeepSeek"));
    m_keyLabel->setText(automatic ? QStringLiteral("OpenRouter API-Schlüssel")
                                  : QStringLiteral("DeepSeek API-Schlüssel"));
    m_keyField->setAccessibleName(m_keyLabel->text());
    m_automaticNote->setVisible(automatic);
    m_modelLabel->setText(automatic ? QStringLiteral("Modell (leer = automatisch)")
                                    : QStringLiteral("Modell"));
    m_cloudModel->setAccessibleName(m_modelLabel->text());
    setTextKeepingCursor(
        m_baseURL, QString::fromStdString(automatic ? options.openrouterBaseURL : options.deepseekBaseURL));
    setTextKeepingCursor(m_cloudModel,
                         QString::fromStdString(automatic ? options.openrouterModel : options.deepseekModel));
}

// Derives the state of all key controls from m_loadingKey, m_hasKey, m_keyStoreSilent, the message
// and the field's text. Code that changes one of these members calls it afterwards; changes of the
// text arrive through textChanged.
void AISettingsView::refreshKeyControls() {
    const bool waiting = m_loadingKey;
    // A field of spaces and tabs alone does not count as a key, so it cannot be saved with the
    // button.
    m_saveKey->setEnabled(!waiting && !withoutBlanks(m_keyField->text()).isEmpty());
    // A key store that did not answer may still hold a key.
    m_deleteKey->setEnabled(!waiting && (m_hasKey || m_keyStoreSilent));
    // The answer of a load replaces the text, so nothing may be typed until it is there.
    m_keyField->setReadOnly(waiting);
    // Until the key store answers, neither "fehlt" nor the last service's state.
    m_keyStatus->setStored(m_hasKey);
    m_keyStatus->setVisible(!waiting && !m_keyStoreSilent);
    m_keyMessageLabel->setVisible(m_keyMessage.has_value());
    m_keyMessageLabel->setText(m_keyMessage.value_or(QString()));
    m_keyMessageLabel->setTone(m_keyMessageIsFailure ? Tone::orange : Tone::secondary);
}

// A spontaneous event comes from the window system, for instance when a minimised window is
// restored. Loading then would overwrite a key that is typed but not yet saved, so only showing
// the tab within the application loads it.
void AISettingsView::showEvent(QShowEvent* event) {
    SettingsPage::showEvent(event);
    if (!event->spontaneous())
        loadKey();
}

// Runs `call` on the key-store thread and hands its result to `done` on the main thread, so a
// locked keyring never freezes the window. `call` must not touch the view or the model and gets
// what it needs by value; `done` may use both. Must be called on the main thread, since the
// counters have no lock. If a newer call is made meanwhile, `done` is not run at all.
template <class Result>
void AISettingsView::callKeyStore(std::function<Result(KeyStore*)> call, std::function<void(Result)> done) {
    // Numbers the request. If a load is number 4 and a switch of provider starts number 5, the
    // answer to 4 no longer matches and is dropped, so one service's key cannot appear under
    // another.
    const std::uint64_t generation = ++m_keyGeneration;
    ++m_pendingKeyCalls;
    // The time limit starts anew with each request and includes waiting in the queue, so a call
    // stuck behind an unanswered one is reported as silent too.
    m_keyStoreTimer->start(kKeyStoreTimeout);
    // Fetched here, on the main thread, so the worker has no need to reach into the model.
    KeyStore* keys = m_model.services().keyStore;
    m_keyStoreThread->start(
        [this, answers = m_answers, keys, generation, call = std::move(call), done = std::move(done)] {
            // Without a key store every call fails, as without a Secret Service.
            Result result = call(keys);
            // Posted under the lock, so the view cannot go while it is posted.
            const std::lock_guard lock(answers->mutex);
            // The destructor has run; the result is discarded without touching `this`.
            if (!answers->open)
                return;
            QMetaObject::invokeMethod(
                this,
                [this, generation, done, result = std::move(result)]() mutable {
                    // Counted down before the generation is compared: an outdated answer still
                    // means that a call has returned. Otherwise keyStoreSilent() would go on
                    // believing that one is under way.
                    --m_pendingKeyCalls;
                    // A newer load or save has been asked for: its answer counts.
                    if (generation != m_keyGeneration)
                        return;
                    // An answer after the tab said the key store was silent
                    // still tells what it holds now.
                    m_keyStoreTimer->stop();
                    // Runs while m_keyStoreSilent still has its old value, because loadKey()'s
                    // handler uses it to recognise a late answer. Only afterwards is the flag
                    // cleared.
                    done(std::move(result));
                    m_keyStoreSilent = false;
                    refreshKeyControls();
                    emit keyStateChanged();
                },
                Qt::QueuedConnection);
        });
}

// Called when the time limit runs out. It gives the controls back to the user but does not cancel
// the call: a late answer is still accepted as long as no newer request has been made.
void AISettingsView::keyStoreSilent() {
    if (m_pendingKeyCalls == 0)
        return;
    m_keyStoreSilent = true;
    // The field may still show the last service's key: never saved under
    // this one by mistake.
    if (m_loadingKey)
        m_keyField->setText(QString());
    // After a failed load the user may type and save again. A save that is pending leaves the
    // field as it is, so the typed key is not lost.
    m_loadingKey = false;
    m_keyMessage = QStringLiteral("Der Schlüsselspeicher des Systems antwortet nicht – ist er gesperrt?");
    m_keyMessageIsFailure = true;
    refreshKeyControls();
    emit keyStateChanged();
}

// Asks for the selected provider's key and locks the controls until the answer or the time limit
// comes. For a provider without a key it resets everything at once and makes no call.
void AISettingsView::loadKey() {
    m_keyMessage.reset();
    m_keyMessageIsFailure = false;
    const AIProviderKind provider = m_model.options().aiProvider;
    if (!isCloud(provider)) {
        ++m_keyGeneration; // an answer still under way is for another service
        m_keyStoreTimer->stop();
        m_keyStoreSilent = false;
        m_loadingKey = false;
        m_keyField->clear();
        m_hasKey = false;
        refreshKeyControls();
        return;
    }
    // A new question: the silence of an older one no longer counts.
    m_keyStoreSilent = false;
    m_loadingKey = true;
    refreshKeyControls();
    // An own copy, because the call runs later and on another thread.
    const std::string account(accountFor(provider));
    // The result type is named because it cannot be deduced from lambdas. A missing key store and
    // a missing key both arrive as an empty optional.
    callKeyStore<std::optional<std::string>>(
        [account](KeyStore* keys) { return keys ? keys->read(account) : std::nullopt; },
        [this](std::optional<std::string> key) {
            // Late, after the tab said the key store was silent: the word
            // of silence goes, and what the user typed since stays.
            if (m_keyStoreSilent)
                m_keyMessage.reset();
            // In time, the stored key always goes in. Late, it goes in only if the field is
            // untouched since keyStoreSilent() emptied it, as setText() also resets the modified
            // mark: typing "abc" after the timeout keeps "abc", typing nothing shows the stored
            // key.
            if (!(m_keyStoreSilent && m_keyField->isModified()))
                m_keyField->setText(key ? QString::fromStdString(*key) : QString());
            m_loadingKey = false;
            // An entry with an empty value counts as no key.
            m_hasKey = key && !key->empty();
        });
}

// Saves the field's text as the selected provider's key, or removes the key when the text is
// empty. It does nothing while a key is loading, since the field may then still show another
// service's key.
void AISettingsView::saveKey() {
    const AIProviderKind provider = m_model.options().aiProvider;
    if (m_loadingKey || !isCloud(provider))
        return;
    // Unlike withoutBlanks() this also drops line breaks at the ends, which a pasted key can bring
    // along.
    const QString trimmed = m_keyField->text().trimmed();
    const bool removing = trimmed.isEmpty();
    const std::string account(accountFor(provider));
    // `saved` says whether the store took the change; `stored` is filled only after a refusal and
    // says whether a key is there all the same.
    struct Answer {
        bool saved = false;
        bool stored = false;
    };
    callKeyStore<Answer>(
        [account, key = trimmed.toStdString()](KeyStore* keys) {
            Answer answer;
            // Without a key store this is false, the second read is skipped, and the tab reports a
            // failure with no key stored.
            answer.saved = keys && keys->save(key, account);
            // Read again: a refused save may leave the old key, or none.
            if (!answer.saved && keys) {
                const std::optional<std::string> stored = keys->read(account);
                answer.stored = stored && !stored->empty();
            }
            return answer;
        },
        [this, removing](Answer answer) {
            m_keyMessageIsFailure = !answer.saved;
            if (answer.saved) {
                // After success the state follows from the request itself: a removal leaves no
                // key, anything else leaves one.
                m_hasKey = !removing;
                m_keyMessage = removing ? QStringLiteral("Schlüssel gelöscht.")
                                        : QStringLiteral("Schlüssel im Schlüsselspeicher gesichert.");
                return;
            }
            // After a refusal the mark follows what the second read found. A removal that failed
            // thus still shows "gespeichert" when the old key is there, and the delete button
            // stays usable.
            m_hasKey = answer.stored;
            m_keyMessage = removing ? QStringLiteral("Schlüssel konnte nicht gelöscht werden.")
                                    : QStringLiteral("Schlüssel konnte nicht gesichert werden.");
        });
}

} // namespace kestrava::app
