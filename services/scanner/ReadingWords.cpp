/*
 * Holds the word lists as one piece of JavaScript source text and hands it out unchanged; no
 * matching is done here. The text declares a single object keyed first by kind of word, then by
 * language code. The C++ compiler sees only a string, so a missing comma or bracket in it surfaces
 * only when the script is parsed. Apostrophes are written as spaces, as in "don t" and "date d
 * expiration". Where a language puts the refusal inside the verb, one word can count as both:
 * Turkish "paylasma*" under `never` also fits "paylas*" under `give`, and Persian "ندهید" is
 * listed in both.
 */
#include "services/scanner/ReadingWords.h"

namespace gw::scanner {

namespace {

// The words behind the findings read from a page's text and fields, in the languages most used
// on the web: English, Spanish, German, Japanese, French, Portuguese, Russian, Italian, Dutch,
// Polish, Ukrainian, Turkish, Chinese, Vietnamese, Korean, Indonesian, Persian and Arabic. An
// entry matches without regard to case, accents, or the spaces and dashes between its words; "*"
// stands for the rest of a word (an ending or a particle). Entries in languages written with
// spaces match whole words only. What names a wallet's secret is read in every language, whatever
// the page says it is written in; only words that are ordinary words of another language (a seed,
// a count word, a "not", a verb) are read in the page's own languages, judged from its text, and
// in English.
constexpr const char* words = R"JS(const words = {
    // What a page calls a wallet's recovery phrase, in its text or in a field's name.
    phrase: {
      en: ["recovery phrase", "seed phrase", "secret phrase", "mnemonic*", "backup phrase", "wallet phrase", "recovery words",
           "seed words", "secret words", "backup words", "wallet words", "passphrase words"],
      es: ["frase de recuperacion", "frase semilla", "frase secreta", "frase de respaldo", "frase de seguridad",
           "palabras de recuperacion", "palabras semilla", "palabras secretas", "frase mnemotecnica", "mnemonic*"],
      de: ["wiederherstellungsphrase*", "wiederherstellungswort*", "geheime phrase", "geheimphrase*", "mnemonische phrase",
           "sicherungsphrase*", "seed phrase*", "seed wort*", "wallet phrase*", "backup phrase*"],
      ja: ["リカバリーフレーズ", "シードフレーズ", "復元フレーズ", "復元用フレーズ", "ニーモニック", "バックアップフレーズ",
           "リカバリーワード", "秘密のフレーズ", "シークレットフレーズ"],
      fr: ["phrase de recuperation", "phrase secrete", "phrase mnemonique", "phrase de sauvegarde", "phrase de restauration",
           "phrase graine", "mots de recuperation", "mots secrets", "phrase seed"],
      pt: ["frase de recuperacao", "frase secreta", "frase semente", "frase de backup", "frase mnemonica",
           "palavras de recuperacao", "palavras secretas", "frase seed"],
      ru: ["фраз* восстановлени*", "секретн* фраз*", "сид фраз*", "мнемоническ* фраз*", "слов* восстановлени*",
           "резервн* фраз*", "кодов* фраз*"],
      it: ["frase di recupero", "frase segreta", "frase seed", "frase mnemonica", "frase di backup", "parole di recupero",
           "parole segrete"],
      nl: ["herstelzin*", "herstelfrase*", "herstelwoorden", "geheime zin*", "seed zin*", "back up zin*"],
      pl: ["fraz* odzyskiwania", "fraz* seed", "sekretn* fraz*", "fraz* mnemoniczn*", "slow* odzyskiwania", "fraz* zapasow*"],
      uk: ["фраз* відновлення", "секретн* фраз*", "сід фраз*", "мнемонічн* фраз*", "слов* відновлення"],
      tr: ["kurtarma ifade*", "gizli ifade*", "tohum ifade*", "seed ifade*", "animsatici ifade*", "kurtarma kelime*",
           "gizli kelime*", "yedekleme ifade*"],
      zh: ["助记词", "助記詞", "恢复短语", "恢復短語", "种子短语", "種子短語", "助记短语", "恢复词", "恢復詞", "秘密短语", "備份短語", "备份短语"],
      vi: ["cum tu khoi phuc", "cum tu bi mat", "cum tu hat giong", "cum tu ghi nho", "cum tu seed", "tu khoi phuc"],
      ko: ["복구 문구*", "시드 문구*", "비밀 문구*", "복구 구문*", "시드 구문*", "니모닉*", "백업 문구*", "복구 단어*"],
      id: ["frasa pemulihan", "frasa rahasia", "frasa benih", "frasa seed", "kata pemulihan", "kata rahasia", "frasa cadangan"],
      fa: ["عبارت بازیابی", "عبارت بذر", "عبارت مخفی", "کلمات بازیابی"],
      ar: ["عبارة الاسترداد", "عبارة الاسترجاع", "العبارة السرية", "عبارة سرية", "عبارة البذور", "كلمات الاسترداد",
           "العبارة الاولية", "عبارة الاستعادة"],
    },
    // What follows a wallet's word count (12, 15, 18, 21 or 24) in a page that asks for its words;
    // those in `countedOwn` are ordinary words elsewhere ("12 slow" cookers, "12 kata" of karate)
    // and are read only in their own language's pages.
    counted: {
      en: ["word", "words"], es: ["palabras"], de: ["worter", "wort", "wortern"], ja: ["語", "単語", "個の単語", "つの単語"],
      fr: ["mots"], pt: ["palavras"], ru: ["слов*"], uk: ["слів", "слова"], nl: ["woord*"], tr: ["kelime*", "sozcuk*"],
      zh: ["个单词", "個單詞", "个词", "個詞", "个助记词", "個助記詞"], ko: ["단어*", "개의 단어*"], fa: ["کلمه*"], ar: ["كلمة", "كلمات"],
    },
    countedOwn: {it: ["parole"], pl: ["slow*"], vi: ["tu"], id: ["kata"]},
    // What names a wallet, beside which a count of words asks for its words.
    wallet: {
      en: ["wallet*", "crypto*", "bitcoin*", "ethereum*", "metamask", "blockchain*"], es: ["billetera*", "cartera*", "monedero*"],
      de: ["geldborse*", "brieftasche*"], ja: ["ウォレット", "財布"], fr: ["portefeuille*"], pt: ["carteira*"], ru: ["кошел*"],
      uk: ["гаман*"], it: ["portafogli*"], nl: ["portemonnee*"], pl: ["portfel*"], tr: ["cuzdan*"], zh: ["钱包", "錢包"],
      vi: ["vi tien", "vi đien tu", "vi crypto"], ko: ["지갑"], id: ["dompet*"], fa: ["کیف پول"], ar: ["محفظة", "المحفظة", "محفظتك"],
    },
    // A warning never to give the phrase away: a word of refusal (`never`) that governs a verb of
    // giving (`give`), asking (`ask`) or typing in (`enter`), either first.
    never: {
      en: ["never", "not", "don t", "do not", "won t", "no one", "nobody", "no"], es: ["nunca", "jamas", "no", "nadie"],
      de: ["nie", "niemals", "nicht", "niemand*", "kein*"], fr: ["jamais", "ne", "n", "personne"], pt: ["nunca", "jamais", "nao", "ninguem"],
      it: ["mai", "non", "nessuno"], nl: ["nooit", "niet", "niemand"], pl: ["nigdy", "nie", "nikomu", "nikt"],
      ru: ["никогда", "не", "никому", "никто"], uk: ["ніколи", "не", "нікому", "ніхто"],
      tr: ["asla", "hicbir", "kimse*", "paylasma*", "istemey*", "vermey*", "girmey*"],
      ja: ["決して", "絶対に", "ないで", "ません"], zh: ["不要", "切勿", "绝不", "絕不", "永远不会", "永遠不會", "请勿", "請勿", "不会", "不會"],
      ko: ["절대", "마세요", "마십시오", "않"], vi: ["khong bao gio", "đung", "khong"], id: ["jangan", "tidak", "tak"],
      fa: ["هرگز", "نباید", "ندهید", "نگذارید"], ar: ["لا", "لن", "ابدا"],
    },
    // Verbs of giving the phrase away: unrefused, a request for it ("share it with us").
    give: {
      en: ["share*", "sharing", "give*", "gave", "tell*", "told", "reveal*", "disclos*", "send*", "sent", "provide*", "submit*"],
      es: ["compart*", "revel*", "des", "dar", "dale", "digas", "diga", "envi*", "proporcion*", "facilit*", "entreg*"],
      de: ["teil*", "weiter*", "geb*", "gib*", "verrat*", "schick*", "ubermittel*", "mitteil*"],
      fr: ["partag*", "communiqu*", "donn*", "divulg*", "revel*", "envoy*", "transmet*", "fourni*"],
      pt: ["compartilh*", "partilh*", "revel*", "dar", "forne*", "envi*"], it: ["condivid*", "rivel*", "dar*", "comunic*", "invi*", "fornir*", "fornisc*"],
      nl: ["deel", "delen", "deelt", "geef", "geven", "stuur*", "verstrek*"], pl: ["udostepni*", "podawa*", "podaj*", "ujawnia*", "przekaz*", "wysl*"],
      ru: ["сообща*", "сообщ*", "переда*", "делит*", "делиться", "раскрыва*", "показыва*", "отправ*"],
      uk: ["повідом*", "переда*", "діліт*", "ділитися", "розкрива*", "надсила*"],
      tr: ["paylas*", "ver*", "gonder*"], ja: ["共有", "教え", "伝え", "渡", "送"],
      zh: ["分享", "透露", "告诉", "告訴", "提供", "泄露", "洩露", "发送", "發送"], ko: ["공유", "알려", "제공", "보내"],
      vi: ["chia se", "tiet lo", "cung cap", "gui"], id: ["bagikan", "berbagi", "berikan", "ungkap*", "kirim*"],
      fa: ["اشتراک", "بدهید", "ندهید", "نگذارید"], ar: ["تشارك", "مشاركة", "تعطي", "تكشف", "ترسل"],
    },
    // Verbs of asking for it: refused, a warning ("we will never ask for it"); unrefused, no request
    // of the reader's ("anyone who asks for it is a thief").
    ask: {
      en: ["ask*", "request*", "demand*"], es: ["pedi*", "pide*", "solicit*", "pregunt*"], de: ["frag*", "verlang*", "anfrag*", "bitten"],
      fr: ["demand*"], pt: ["ped*", "solicit*", "pergunt*"], it: ["chied*", "richied*"], nl: ["vrag*", "vraagt"],
      pl: ["prosi*", "popros*", "pyta*"], ru: ["попрос*", "запрос*", "спрашива*", "просит*"], uk: ["попрос*", "запит*", "пита*"],
      tr: ["iste*", "sor*"], ja: ["求め", "尋ね", "聞", "伺"], zh: ["索要", "要求", "询问", "詢問"], ko: ["요청", "묻", "요구"],
      vi: ["yeu cau", "hoi"], id: ["meminta", "minta", "menanyakan"], fa: ["درخواست"], ar: ["نطلب", "يطلب", "نسأل"],
    },
    // Verbs of typing the phrase in: unrefused, a request for it ("enter your recovery phrase").
    enter: {
      en: ["enter*", "type", "types", "typing", "input*", "paste*", "insert*", "fill*", "key in", "copy*", "import*"],
      es: ["introduc*", "ingres*", "digit*", "escrib*", "teclea*", "peg*", "insert*", "rellen*", "import*", "copi*"],
      de: ["eingeb*", "eintrag*", "einfug*", "tipp*", "import*", "kopier*"],
      fr: ["saisi*", "entrez", "entrer", "tapez", "taper", "collez", "coller", "renseign*", "inser*", "import*", "indiqu*", "copi*"],
      pt: ["digit*", "insir*", "inser*", "introduz*", "informe", "cole", "colar", "escrev*", "preench*", "import*", "copi*"],
      it: ["inserisc*", "inserir*", "immett*", "digit*", "scriv*", "incoll*", "import*", "copi*"],
      nl: ["voer", "invoeren", "typ", "typt", "typen", "plak*", "vul", "invullen", "importeer*", "kopieer*"],
      pl: ["wpisz*", "wpisa*", "wprowadz*", "wklej*", "importuj*", "skopiuj*"],
      ru: ["введ*", "ввод*", "вставьте", "вставить", "укажите", "указать", "впишите", "напечата*", "импорт*", "скопир*"],
      uk: ["введ*", "вставте", "вставити", "вкажіть", "впишіть", "імпорт*", "скопіюй*"],
      tr: ["gir*", "yaz*", "yapistir*", "ice aktar*", "kopyala*"], ja: ["入力", "貼り付け", "記入", "インポート", "コピー"],
      zh: ["输入", "輸入", "粘贴", "貼上", "填写", "填寫", "导入", "匯入", "導入", "复制", "複製"], ko: ["입력", "붙여넣", "작성", "가져오", "복사"],
      vi: ["nhap", "dan", "đien", "sao chep"], id: ["masukkan", "ketik*", "tempel*", "isi", "impor*", "salin"],
      fa: ["وارد کنید"], ar: ["ادخل", "الصق", "اكتب"],
    },
    // Words past which a refusal no longer governs a verb: its own verb's infinitive mark ("don't
    // hesitate to give"), a conjunction ("do not close this window and enter"), and the start of
    // another clause ("do not leave this page until you enter").
    breaks: {
      en: ["to", "and", "before", "until", "till", "after", "when", "while", "if", "unless", "once"],
      es: ["a", "en", "de", "y", "e", "antes", "hasta", "cuando", "mientras", "si"], pt: ["em", "de", "e", "antes", "ate", "quando", "enquanto", "se"],
      fr: ["a", "de", "d", "et", "avant", "jusqu", "quand", "lorsque", "pendant", "si"], it: ["a", "ad", "di", "e", "ed", "prima", "finche", "quando", "mentre", "se"],
      de: ["zu", "um", "und", "bevor", "bis", "wenn", "wahrend", "falls"], nl: ["te", "om", "en", "voordat", "totdat", "wanneer", "terwijl", "als"],
      pl: ["i", "oraz", "zanim", "dopoki", "gdy", "kiedy", "jesli"], ru: ["и", "пока", "прежде", "когда", "если"], uk: ["і", "та", "поки", "коли", "якщо"],
      tr: ["ve"], id: ["untuk", "dan", "sebelum", "sampai", "ketika", "jika"], vi: ["va", "truoc khi", "khi", "neu"],
    },
    // What stands for the phrase once it is named: a refused verb of giving that governs one of these
    // ("never share it with anyone") warns about the phrase the text named before.
    pronoun: {
      en: ["it", "them", "this", "these", "that", "those"], es: ["la", "lo", "las", "los", "esta", "esto", "esa"],
      pt: ["a", "o", "as", "os", "la", "lo", "isso", "ela"], fr: ["la", "le", "les", "l"], de: ["sie", "es", "ihn", "diese*"],
      it: ["la", "lo", "le", "li", "l"], nl: ["hem", "het", "deze", "die"], pl: ["jej", "ja", "go", "nia"],
      ru: ["ее", "его", "их", "это", "эту"], uk: ["її", "його", "це", "цю"], tr: ["onu", "bunu", "onlari"], id: ["itu", "ini"],
      ja: ["それ", "これ"], zh: ["它", "这", "這"], ko: ["이것", "그것", "이를"],
    },
    // What else names a field for a wallet's secret, whatever the page.
    privateKey: {
      en: ["private key"], es: ["clave privada"], de: ["privater schlussel", "private schlussel*"], ja: ["秘密鍵"], fr: ["cle privee"],
      pt: ["chave privada"], ru: ["приватн* ключ*", "закрыт* ключ*"], it: ["chiave privata"], nl: ["prive sleutel", "privesleutel"],
      pl: ["klucz* prywatn*"], tr: ["ozel anahtar*"], zh: ["私钥", "私鑰"], vi: ["khoa rieng tu", "khoa bi mat"], ko: ["개인 키*", "개인키*"],
      id: ["kunci pribadi", "kunci privat"], fa: ["کلید خصوصی"], ar: ["المفتاح الخاص", "مفتاح خاص"],
    },
    // A seed, as a field's name: a wallet's on a page asking for its recovery phrase, a shop's or a
    // game's anywhere else.
    seedName: {en: ["seed*"], es: ["semilla*"], pt: ["semente*"], fr: ["graine*"], it: ["seme", "semi"], nl: ["zaad*"]},
    // What names a payment card's fields.
    cardField: {
      en: ["card number", "security code", "expiry date", "expiration date"],
      es: ["numero de tarjeta", "numero de la tarjeta", "fecha de vencimiento", "fecha de caducidad", "codigo de seguridad"],
      de: ["kartennummer", "ablaufdatum", "gultig bis", "prufnummer", "sicherheitscode", "kartenprufnummer"],
      ja: ["カード番号", "有効期限", "セキュリティコード"], fr: ["numero de carte", "date d expiration", "cryptogramme", "code de securite"],
      pt: ["numero do cartao", "data de validade", "validade do cartao", "codigo de seguranca"],
      ru: ["номер карты", "срок действия", "код безопасности"],
      it: ["numero della carta", "numero carta", "data di scadenza", "codice di sicurezza"],
      nl: ["kaartnummer", "vervaldatum", "beveiligingscode"], pl: ["numer karty", "data waznosci", "kod bezpieczenstwa"],
      tr: ["kart numara*", "son kullanma tarih*", "guvenlik kodu"], zh: ["卡号", "卡號", "有效期", "安全码", "安全碼"],
      vi: ["so the", "ngay het han", "ma bao mat"], ko: ["카드 번호*", "카드번호*", "유효기간*", "보안 코드*"],
      id: ["nomor kartu", "masa berlaku", "kode keamanan"], fa: ["شماره کارت", "تاریخ انقضا", "کد امنیتی"],
      ar: ["رقم البطاقة", "تاريخ الانتهاء", "رمز الامان"],
    },
  };)JS";

}  // namespace

// Returns a pointer to the literal itself, which lives as long as the program, so the caller
// neither frees it nor needs to copy it to keep it. The text is a bare `const words = {...};` with
// no function around it: it takes the scope of wherever it is placed, must come before the code
// that reads `words`, and may appear only once in that scope, since a second `const` of the same
// name is a syntax error. The closing semicolon lets other statements follow directly. The
// comments between the lists are part of the string and travel with it into the script.
const char* readingWords() { return words; }

}  // namespace gw::scanner
