// Interface texts in English and Turkish. The interface follows the report language, so the
// operator reads the same language on screen as in the PDFs.

const TEXTS = {
  app_tagline: ['Textile colour & pattern QC', 'Tekstil renk ve desen kalite kontrolü'],
  tab_workspace: ['Workspace', 'Çalışma alanı'],
  tab_studio: ['KORVO Studio', 'KORVO Studio'],
  tab_results: ['Results', 'Sonuçlar'],
  tab_thesis: ['Thesis run', 'Tez testi'],
  tab_batch: ['Batch', 'Parti'],
  tab_history: ['History', 'Geçmiş'],

  // Batch
  batch_drop_hint: ['Drop the pieces to check here, or click to choose them (many at once).',
    'Kontrol edilecek parçaları buraya bırakın veya seçmek için tıklayın (birden çok).'],
  batch_standard_is: ['Standard: {name} (the loaded reference)', 'Standart: {name} (yüklü referans)'],
  batch_need_reference: ['Load the standard as the reference in the workspace first.',
    'Önce çalışma alanında standardı referans olarak yükleyin.'],
  batch_start: ['Analyse {n} piece(s)', '{n} parçayı analiz et'],
  batch_clear: ['Clear', 'Temizle'],
  batch_cancel_rest: ['Cancel the rest', 'Kalanları iptal et'],
  batch_save_csv: ['Save CSV', 'CSV kaydet'],
  batch_save_summary: ['Save summary PDF', 'Özet PDF kaydet'],
  batch_progress: ['{done} of {total} pieces done', '{total} parçadan {done} tanesi tamamlandı'],
  batch_waiting: ['waiting…', 'bekliyor…'],
  batch_error: ['Error', 'Hata'],
  history_not_recorded: ['Not recorded in the history: {e}', 'Geçmişe kaydedilmedi: {e}'],
  batch_finished: ['Batch of {n} piece(s) finished.', '{n} parçalık parti tamamlandı.'],
  batch_cancelled: ['Batch cancelled: the pieces not started were skipped.', 'Parti iptal edildi: başlamamış parçalar atlandı.'],
  batch_col_file: ['File', 'Dosya'],
  batch_col_decision: ['Decision', 'Karar'],
  batch_col_color: ['Colour', 'Renk'],
  batch_col_pattern: ['Pattern', 'Desen'],
  batch_col_de00: ['Mean ΔE00', 'Ort. ΔE00'],
  batch_col_cmc: ['Mean ΔE CMC', 'Ort. ΔE CMC'],
  batch_col_shade: ['Shade no.', 'Ton no.'],
  batch_col_group: ['Shade group', 'Ton grubu'],
  batch_tolerance: ['Shade group tolerance (ΔE CMC 2:1)', 'Ton grubu toleransı (ΔE CMC 2:1)'],
  batch_tolerance_bad: ['The shade group tolerance must be a number from 0.1 to 10.', 'Ton grubu toleransı 0,1 ile 10 arasında bir sayı olmalıdır.'],
  batch_sort_group: ['Sorted by shade group', 'Ton grubuna göre sıralı'],
  batch_sort_piece: ['In the order given', 'Verildiği sırada'],
  batch_centres: ['Shade group centres', 'Ton grubu merkezleri'],
  batch_centre_row: ['{n} piece(s)', '{n} parça'],

  // History
  history_filter_q: ['Search', 'Ara'],
  history_filter_operator: ['Operator', 'Operatör'],
  history_filter_article: ['Article', 'Artikel'],
  history_filter_decision: ['Decision', 'Karar'],
  history_filter_from: ['From', 'Başlangıç'],
  history_filter_to: ['To', 'Bitiş'],
  history_search_hint: ['report, article, lot, file…', 'rapor, artikel, lot, dosya…'],
  history_any: ['Any', 'Tümü'],
  history_search: ['Search', 'Ara'],
  history_export_csv: ['Export CSV', 'CSV dışa aktar'],
  history_loading: ['Loading…', 'Yükleniyor…'],
  history_empty: ['No analysis matches.', 'Eşleşen analiz yok.'],
  history_db_sqlite: ['Database: this station (SQLite)', 'Veritabanı: bu istasyon (SQLite)'],
  history_db_postgresql: ['Database: shared server (PostgreSQL) {location}', 'Veritabanı: ortak sunucu (PostgreSQL) {location}'],
  history_db_station: ['Station: {station}', 'İstasyon: {station}'],
  history_db_waiting: ['{n} records waiting', '{n} kayıt bekliyor'],
  history_db_unreachable: ['Server out of reach: {error}', 'Sunucuya ulaşılamıyor: {error}'],
  history_page: ['Page {p} of {n} ({total} analyses)', 'Sayfa {p} / {n} ({total} analiz)'],
  history_col_date: ['Date', 'Tarih'],
  history_col_report: ['Report ID', 'Rapor kimliği'],
  history_col_operator: ['Operator', 'Operatör'],
  history_col_article: ['Article', 'Artikel'],
  history_col_sample: ['Sample', 'Numune'],
  history_col_decision: ['Decision', 'Karar'],
  history_col_color: ['Colour', 'Renk'],
  history_col_pattern: ['Pattern', 'Desen'],
  history_col_de00: ['Mean ΔE00', 'Ort. ΔE00'],
  history_col_shade: ['Shade no.', 'Ton no.'],
  history_col_reports: ['Reports', 'Raporlar'],
  history_open_report: ['Report', 'Rapor'],
  history_open_receipt: ['Receipt', 'Belge'],
  history_delete: ['Delete', 'Sil'],
  history_confirm_delete: ['Delete analysis {id} and its kept reports from the history?',
    '{id} analizi ve saklanan raporları geçmişten silinsin mi?'],
  history_deleted: ['Analysis {id} deleted from the history.', '{id} analizi geçmişten silindi.'],
  history_trend_hint: ['Filter by an article to see the trend of its colour difference.',
    'Renk farkı eğilimini görmek için bir artikele göre filtreleyin.'],
  history_trend_none: ['No measured analysis of this article yet.', 'Bu artikelin henüz ölçülmüş bir analizi yok.'],
  history_trend_title: ['Trend for {article}', '{article} için eğilim'],
  history_trend_de00: ['Mean ΔE00', 'Ortalama ΔE00'],
  history_trend_cmc: ['Mean ΔE CMC', 'Ortalama ΔE CMC'],
  history_bound_pass: ['pass', 'geçer'],
  history_bound_cond: ['conditional', 'koşullu'],
  mode_dual: ['Reference vs sample', 'Referans ve numune'],
  mode_single: ['Single image', 'Tek görüntü'],
  language: ['Language', 'Dil'],

  // Images
  reference: ['Reference', 'Referans'],
  sample: ['Sample', 'Numune'],
  drop_hint: ['Drop an image here or', 'Görüntüyü buraya bırakın veya'],
  browse: ['choose a file', 'dosya seçin'],
  replace: ['Replace', 'Değiştir'],
  remove: ['Remove', 'Kaldır'],
  px: ['px', 'piksel'],
  no_preview: ['The browser cannot show this file. It is sent as it is; the service decides whether it is an image.',
    'Tarayıcı bu dosyayı gösteremiyor. Dosya olduğu gibi gönderilir; görüntü olup olmadığına servis karar verir.'],
  not_used_single: ['Not used in single-image mode', 'Tek görüntü modunda kullanılmaz'],

  // Region tool
  region: ['Region', 'Bölge'],
  region_full: ['Whole image', 'Tüm görüntü'],
  region_rect: ['Rectangle', 'Dikdörtgen'],
  region_circle: ['Circle', 'Daire'],
  region_points: ['Points', 'Noktalar'],
  use_crop: ['Crop to region', 'Bölgeye kırp'],
  no_crop: ['not cropped', 'kırpılmadı'],
  clear_points: ['Clear points', 'Noktaları temizle'],
  points_count: ['{n} point(s) placed', '{n} nokta yerleştirildi'],
  points_outside: ['{n} outside the region', '{n} tanesi bölge dışında'],
  hint_full: ['The whole image is analysed.', 'Görüntünün tamamı analiz edilir.'],
  hint_rect: ['Drag on the image to draw a rectangle.', 'Dikdörtgen çizmek için görüntü üzerinde sürükleyin.'],
  hint_circle: ['Drag from the centre outwards to draw a circle.', 'Daire çizmek için merkezden dışa doğru sürükleyin.'],
  hint_points: ['Click to place a sampling point; click a point again to remove it (Backspace: last one).',
    'Örnekleme noktası koymak için tıklayın; kaldırmak için noktaya yeniden tıklayın (Geri tuşu: sonuncusu).'],
  region_none_drawn: ['No region drawn yet', 'Henüz bölge çizilmedi'],
  region_summary_full: ['Whole image', 'Tüm görüntü'],

  // Action bar
  analyse: ['Analyse', 'Analiz et'],
  analysing: ['Analysing…', 'Analiz ediliyor…'],
  cancel: ['Cancel', 'İptal'],
  elapsed: ['{s} s elapsed', '{s} sn geçti'],
  ready_dual: ['Load a reference and a sample to analyse.', 'Analiz için bir referans ve bir numune yükleyin.'],
  ready_single: ['Load a sample to analyse.', 'Analiz için bir numune yükleyin.'],
  ready_go: ['Ready to analyse.', 'Analize hazır.'],
  done_in: ['Analysis finished in {s} s.', 'Analiz {s} sn içinde tamamlandı.'],
  cancelled: ['Analysis cancelled.', 'Analiz iptal edildi.'],
  chip_alignment: ['Alignment', 'Hizalama'],
  chip_region: ['Region', 'Bölge'],
  chip_points: ['Points', 'Noktalar'],
  chip_lang: ['Report', 'Rapor'],

  // Errors
  error_title: ['Analysis failed', 'Analiz başarısız'],
  error_network: ['The service could not be reached. Is Tintora still running?',
    'Servise ulaşılamadı. Tintora hâlâ çalışıyor mu?'],
  error_status: ['The service answered with status {s}.', 'Servis {s} durum koduyla yanıt verdi.'],
  error_too_large: ['The images are too large: together they may be at most 100 MB.',
    'Görüntüler çok büyük: toplam en fazla 100 MB olabilir.'],
  error_settings: ['Please correct the settings first:', 'Lütfen önce ayarları düzeltin:'],
  error_need_images: ['Both a reference and a sample are needed.', 'Hem referans hem numune gerekli.'],
  error_need_sample: ['A sample image is needed.', 'Bir numune görüntüsü gerekli.'],
  error_manual_points: ['Manual sampling needs at least one point placed on the image.',
    'Elle örnekleme için görüntüye en az bir nokta yerleştirilmelidir.'],
  sampling_now_manual: ['Sampling set to manual: the points you place are measured.',
    'Örnekleme elle yapılacak: yerleştirdiğiniz noktalar ölçülür.'],
  dismiss: ['Dismiss', 'Kapat'],

  // Settings
  settings: ['Settings', 'Ayarlar'],
  reset_defaults: ['Reset to defaults', 'Varsayılanlara dön'],
  settings_unavailable_title: ['Settings unavailable', 'Ayarlar kullanılamıyor'],
  settings_unavailable: ['The settings form could not be loaded from the service: {e}',
    'Ayarlar formu servisten yüklenemedi: {e}'],
  settings_retry: ['Try again', 'Yeniden dene'],
  v_number: ['{f}: enter a number.', '{f}: bir sayı girin.'],
  v_integer: ['{f}: enter a whole number.', '{f}: bir tam sayı girin.'],
  v_range: ['{f}: must be between {min} and {max}.', '{f}: {min} ile {max} arasında olmalı.'],

  // Textile tolerances
  textile_title: ['Textile tolerances', 'Tekstil toleransları'],
  sec_shade: ['Print colours and shade', 'Baskı renkleri ve ton'],
  print_colors: ['Print colours', 'Baskı renkleri'],
  print_auto: ['colours found automatically', 'renk otomatik bulundu'],
  print_fixed: ['colours as set', 'renk, ayarlandığı gibi'],
  print_verdict: ['verdict of the worst colour', 'en kötü rengin kararı'],
  print_area: ['Area %', 'Alan %'],
  uniformity: ['Shade uniformity', 'Ton düzgünlüğü'],
  selvedge_v: ['Selvedges vertical', 'Kenarlar dikey'],
  selvedge_h: ['Selvedges horizontal', 'Kenarlar yatay'],
  band_side: ['Side', 'Kenar'],
  band_centre: ['Centre', 'Orta'],
  row: ['Row', 'Satır'],
  listing: ['Listing (side–centre–side)', 'Kenar-orta farkı (listing)'],
  ending: ['Ending (first – last row)', 'Baş-son farkı (ending)'],
  max_cell: ['Largest cell – centre', 'En büyük hücre – orta'],
  de94_textile: ['ΔE94 textile', 'ΔE94 tekstil'],
  grey_scale: ['Grey scale', 'Gri skala'],
  grey_scale_step: ['Step', 'Basamak'],
  shade_number: ['Shade number', 'Ton numarası'],
  shade_hint: ['L* a* b*; 555 = on standard', 'L* a* b*; 555 = standartta'],
  grey_scale_grade: ['Grey-scale grade (instrumental estimate)', 'Gri skala notu (enstrümantal tahmin)'],
  mean_de_cmc: ['Mean ΔE CMC', 'Ortalama ΔE CMC'],

  // Results
  results_empty: ['No analysis yet. Load the images, set the region and press Analyse.',
    'Henüz analiz yok. Görüntüleri yükleyin, bölgeyi belirleyin ve Analiz et düğmesine basın.'],
  decision: ['Decision', 'Karar'],
  d_ACCEPT: ['ACCEPT', 'KABUL'],
  d_CONDITIONAL: ['CONDITIONAL', 'KOŞULLU'],
  d_REJECT: ['REJECT', 'RED'],
  d_COMPLETE: ['COMPLETE', 'TAMAMLANDI'],
  st_PASS: ['PASS', 'GEÇTİ'],
  st_CONDITIONAL: ['CONDITIONAL', 'KOŞULLU'],
  st_FAIL: ['FAIL', 'KALDI'],
  overall_score: ['Overall score', 'Genel puan'],
  color_score: ['Colour score', 'Renk puanı'],
  pattern_score: ['Pattern score', 'Desen puanı'],
  mean_de00: ['Mean ΔE00', 'Ortalama ΔE00'],
  csi: ['CSI', 'CSI'],
  method: ['Method', 'Yöntem'],
  report_id: ['Report ID', 'Rapor no'],
  date_time: ['Date', 'Tarih'],
  operator: ['Operator', 'Operatör'],
  downloads: ['Reports', 'Raporlar'],
  dl_full: ['Full report', 'Tam rapor'],
  print_report: ['Print the full report', 'Tam raporu yazdır'],
  dl_single: ['Single-image report', 'Tek görüntü raporu'],
  dl_color: ['Colour report', 'Renk raporu'],
  dl_pattern: ['Pattern report', 'Desen raporu'],
  dl_receipt: ['Settings receipt', 'Ayar makbuzu'],
  saved_to: ['Saved to {p}', '{p} konumuna kaydedildi'],
  save_failed: ['Could not save: {r}', 'Kaydedilemedi: {r}'],
  sec_color: ['Colour', 'Renk'],
  sec_pattern: ['Pattern', 'Desen'],
  sec_findings: ['Findings', 'Bulgular'],
  sec_images: ['Result images', 'Sonuç görüntüleri'],
  sec_alignment: ['Alignment and image sizes', 'Hizalama ve görüntü boyutları'],
  regions_table: ['Sampled regions', 'Örneklenen bölgeler'],
  de_stats: ['ΔE statistics', 'ΔE istatistikleri'],
  averages: ['Average colour', 'Ortalama renk'],
  lab_analysis: ['Mean Lab difference', 'Ortalama Lab farkı'],
  csi_short: ['CSI', 'RBE'],
  dir_prefix: ['Sample against the reference:', 'Referansa göre numune:'],
  dir_none: ['No shade direction beyond the noise bound (±{bound}).', 'Gürültü sınırını (±{bound}) aşan bir ton yönü yok.'],
  dir_lighter: ['lighter', 'daha açık'], dir_darker: ['darker', 'daha koyu'],
  dir_redder: ['redder', 'daha kırmızı'], dir_greener: ['greener', 'daha yeşil'],
  dir_yellower: ['yellower', 'daha sarı'], dir_bluer: ['bluer', 'daha mavi'],
  dir_brighter: ['brighter', 'daha canlı'], dir_duller: ['duller', 'daha mat'],
  dir_hue_redder: ['hue towards red', 'ton kırmızıya doğru'], dir_hue_yellower: ['hue towards yellow', 'ton sarıya doğru'],
  dir_hue_greener: ['hue towards green', 'ton yeşile doğru'], dir_hue_bluer: ['hue towards blue', 'ton maviye doğru'],
  illuminants: ['Illuminants', 'Aydınlatıcılar'],
  col_id: ['#', '#'], col_pos: ['Position', 'Konum'], col_status: ['Status', 'Durum'],
  col_for_information: ['For information', 'Bilgi için'], lab_within: ['within bound', 'sınır içinde'],
  lab_over: ['over bound', 'sınır dışında'],
  col_ref: ['Reference', 'Referans'], col_sam: ['Sample', 'Numune'],
  col_metric: ['Metric', 'Metrik'], col_mean: ['Mean', 'Ort.'], col_std: ['Std', 'Std'],
  col_min: ['Min', 'Min'], col_max: ['Max', 'Maks'], col_delta: ['Δ', 'Δ'], col_bound: ['Bound', 'Sınır'],
  col_illuminant: ['Illuminant', 'Aydınlatıcı'], col_score: ['Score', 'Puan'],
  col_pass: ['Pass at', 'Geçme'], col_cond: ['Conditional at', 'Koşullu'],
  col_value: ['Value', 'Değer'], col_property: ['Property', 'Özellik'],
  pattern_methods: ['Pattern methods', 'Desen yöntemleri'],
  composite: ['Composite', 'Bileşik'],
  structural: ['Structural difference', 'Yapısal fark'],
  similarity: ['Similarity', 'Benzerlik'],
  verdict: ['Verdict', 'Hüküm'],
  changed: ['Changed area', 'Değişen alan'],
  changed_pixels: ['Changed pixels', 'Değişen pikseller'],
  fourier: ['Fourier analysis', 'Fourier analizi'],
  fundamental_period: ['Fundamental period (px)', 'Temel periyot (px)'],
  dominant_orientation: ['Dominant orientation (°)', 'Baskın yön (°)'],
  anisotropy: ['Anisotropy', 'Anizotropi'],
  peaks: ['Spectral peaks', 'Spektral tepeler'],
  radius: ['Radius', 'Yarıçap'], angle: ['Angle', 'Açı'], magnitude: ['Magnitude', 'Büyüklük'],
  texture: ['Texture (GLCM)', 'Doku (GLCM)'],
  no_data: ['Not available for this analysis.', 'Bu analiz için mevcut değil.'],
  color_findings: ['Colour findings', 'Renk bulguları'],
  pattern_findings: ['Pattern findings', 'Desen bulguları'],
  conclusion: ['Conclusion', 'Sonuç'],
  recommendation: ['Recommendation', 'Öneri'],
  alignment_used: ['Alignment mode', 'Hizalama modu'],
  applied: ['Applied', 'Uygulandı'],
  not_applied: ['Not applied', 'Uygulanmadı'],
  dims: ['Image sizes', 'Görüntü boyutları'],
  dim_ref: ['Reference (loaded)', 'Referans (yüklenen)'],
  dim_sample: ['Sample (loaded)', 'Numune (yüklenen)'],
  dim_pref: ['Reference (compared)', 'Referans (karşılaştırılan)'],
  dim_psample: ['Sample (compared)', 'Numune (karşılaştırılan)'],
  sampling_used: ['{n} sampling points, radius {r} px', '{n} örnekleme noktası, yarıçap {r} px'],
  open_full: ['Open full size', 'Tam boyutta aç'],
  close: ['Close', 'Kapat'],
  single_done: ['Single-image analysis complete. The measurements are in the report.',
    'Tek görüntü analizi tamamlandı. Ölçümler raporda yer alır.'],
  img_spectral: ['Spectral proxy', 'Spektral yaklaşım'],
  img_histograms: ['RGB histograms', 'RGB histogramları'],
  img_heatmap: ['ΔE heat map', 'ΔE ısı haritası'],
  img_lab_scatter: ['a*b* scatter', 'a*b* dağılımı'],
  img_lab_bars: ['Lab components', 'Lab bileşenleri'],
  img_structural_ssim: ['SSIM difference', 'SSIM farkı'],
  img_gradient_similarity: ['Gradient difference', 'Gradyan farkı'],
  img_phase_correlation: ['Phase difference', 'Faz farkı'],
  img_gradient_boundary: ['Gradient boundaries', 'Gradyan sınırları'],
  img_gradient_filled: ['Gradient regions', 'Gradyan bölgeleri'],
  img_phase_boundary: ['Phase boundaries', 'Faz sınırları'],
  img_phase_filled: ['Phase regions', 'Faz bölgeleri'],
  img_structural_subplot: ['Structural comparison', 'Yapısal karşılaştırma'],
  img_structural_pure: ['Structural difference', 'Yapısal fark'],
  img_fourier_spectrum: ['Fourier spectrum', 'Fourier spektrumu'],
  img_glcm_heatmap: ['GLCM texture', 'GLCM dokusu'],
  img_histogram_single: ['RGB histogram', 'RGB histogramı'],
  img_spectral_single: ['Spectral proxy', 'Spektral yaklaşım'],
  img_fourier_single: ['Fourier spectrum', 'Fourier spektrumu'],

  // Studio
  studio_intro: ['Try the alignment modes on the loaded pair, compare the previews and choose the mode the analysis uses.',
    'Hizalama modlarını yüklenen çift üzerinde deneyin, önizlemeleri karşılaştırın ve analizin kullanacağı modu seçin.'],
  studio_need_pair: ['Load a reference and a sample in the workspace to try the modes.',
    'Modları denemek için çalışma alanına bir referans ve bir numune yükleyin.'],
  studio_single: ['Alignment applies to reference–sample comparisons only.', 'Hizalama yalnızca referans–numune karşılaştırmalarında uygulanır.'],
  studio_modes_failed: ['The alignment modes could not be loaded: {e}', 'Hizalama modları yüklenemedi: {e}'],
  try_mode: ['Try', 'Dene'],
  trying: ['Working…', 'Çalışıyor…'],
  use_mode: ['Use for analysis', 'Analizde kullan'],
  in_use: ['In use', 'Kullanımda'],
  tried: ['Tried', 'Denendi'],
  handles: ['Handles', 'Düzeltir'],
  preview_ref: ['Reference', 'Referans'],
  preview_aligned: ['Aligned sample', 'Hizalanmış numune'],
  preview_ref_cropped: ['Cropped reference', 'Kırpılmış referans'],
  preview_difference: ['Difference (dark = aligned)', 'Fark (koyu = hizalı)'],
  metrics: ['Metrics', 'Metrikler'],
  processing_time: ['Processing time', 'İşlem süresi'],
  calibration_report: ['Calibration report', 'Kalibrasyon raporu'],
  calibration_hint: ['Covers every mode tried in this session.', 'Bu oturumda denenen tüm modları kapsar.'],
  calibration_none: ['Try at least one mode first.', 'Önce en az bir mod deneyin.'],
  generating: ['Generating…', 'Oluşturuluyor…'],
  studio_error: ['Preview failed: {e}', 'Önizleme başarısız: {e}'],
  cal_error: ['Calibration report failed: {e}', 'Kalibrasyon raporu başarısız: {e}'],
  h_rotation: ['rotation', 'döndürme'], h_scale: ['scale', 'ölçek'], h_translation: ['translation', 'öteleme'],
  h_perspective: ['perspective', 'perspektif'], h_lighting: ['lighting', 'aydınlatma'], h_cropping: ['cropping', 'kırpma'],
  h_none: ['nothing — baseline', 'hiçbiri — temel'],

  // Thesis
  thesis_intro: ['Runs the analysis once per alignment mode with the current settings and region, and files every report, image and data file in a new run folder.',
    'Analizi geçerli ayarlar ve bölgeyle her hizalama modu için bir kez çalıştırır; tüm rapor, görüntü ve veri dosyalarını yeni bir çalışma klasörüne kaydeder.'],
  thesis_paths: ['The workspace files are used when their location on disk is known; otherwise the ready-to-test pair is used.',
    'Çalışma alanı dosyaları diskteki konumları biliniyorsa kullanılır; aksi halde test için hazır çift kullanılır.'],
  thesis_run: ['Run thesis tests', 'Tez testlerini çalıştır'],
  thesis_running: ['Running the three techniques…', 'Üç teknik çalıştırılıyor…'],
  thesis_delete: ['Delete thesis database', 'Tez veritabanını sil'],
  thesis_confirm: ['Delete the whole thesis folder with every run? This cannot be undone.',
    'Tüm çalışmalarıyla birlikte tez klasörünün tamamı silinsin mi? Bu işlem geri alınamaz.'],
  thesis_folder: ['Run folder', 'Çalışma klasörü'],
  thesis_totals: ['{p} PDFs, {i} images', '{p} PDF, {i} görüntü'],
  col_technique: ['Technique', 'Teknik'],
  col_duration: ['Duration (s)', 'Süre (sn)'],
  col_result: ['Result', 'Sonuç'],
  thesis_failed: ['Thesis run failed: {e}', 'Tez testi başarısız: {e}'],
  desktop_only: ['Available in the desktop window.', 'Masaüstü penceresinde kullanılabilir.'],
  yes: ['Yes', 'Evet'],
  no: ['No', 'Hayır'],
};

// The service's own error texts, shown in Turkish when the interface is Turkish.
const SERVICE_TR = {
  'Missing images': 'Görüntüler eksik',
  'Missing sample image': 'Numune görüntüsü eksik',
  'Invalid JSON data': 'Geçersiz JSON verisi',
  'Invalid sample image format': 'Numune görüntüsünün biçimi geçersiz',
  'Invalid reference image format': 'Referans görüntüsünün biçimi geçersiz',
  'Both images are required': 'İki görüntü de gerekli',
  'Invalid image format': 'Geçersiz görüntü biçimi',
  'Report not found': 'Rapor bulunamadı',
  'Receipt not found': 'Makbuz bulunamadı',
  'Image not found': 'Görüntü bulunamadı',
  'Calibration report not found': 'Kalibrasyon raporu bulunamadı',
};

let current = 'en';

/** A service error text in the interface language (unknown texts stay as the service wrote them). */
export function serviceText(message) {
  return current === 'tr' && SERVICE_TR[message] ? SERVICE_TR[message] : message;
}

/** Selects the interface language: "tr" is Turkish, anything else English. */
export function setLanguage(lang) {
  current = lang === 'tr' ? 'tr' : 'en';
  document.documentElement.lang = current;
}

export function language() {
  return current;
}

/** Text for a key in the current language, with {name} placeholders filled from vars. */
export function t(key, vars = {}) {
  const entry = TEXTS[key];
  let text = entry ? entry[current === 'tr' ? 1 : 0] : key.replace(/_/g, ' ');
  for (const [name, value] of Object.entries(vars)) text = text.split(`{${name}}`).join(String(value));
  return text;
}

/** Adds the texts of a module of its own ({ key: [English, Turkish] }); keys already present stay. */
export function addTexts(table) {
  for (const [key, pair] of Object.entries(table)) if (!has(key)) TEXTS[key] = pair;
}

/** Adds Turkish forms of further service texts ({ English: Turkish }). */
export function addServiceTexts(table) {
  for (const [en, tr] of Object.entries(table)) if (!(en in SERVICE_TR)) SERVICE_TR[en] = tr;
}

/** Every interface text as [key, English, Turkish] (for checks that the page is all in one language). */
export function allTexts() {
  return Object.entries(TEXTS).map(([key, [en, tr]]) => [key, en, tr]);
}

/** True when a text exists for the key (used for optional labels such as image names). */
export function has(key) {
  return Object.prototype.hasOwnProperty.call(TEXTS, key);
}

/** Fills every element carrying data-i18n (text) or data-i18n-title (tooltip). */
export function applyTexts(root = document) {
  for (const el of root.querySelectorAll('[data-i18n]')) el.textContent = t(el.dataset.i18n);
  for (const el of root.querySelectorAll('[data-i18n-title]')) el.title = t(el.dataset.i18nTitle);
}
